// Runs another program to the end and collects what it prints, for tests of whole programs.
#pragma once

#include <string>
#include <vector>

namespace tsn::test {

struct ProgramResult {
  int exitCode = -1;     // the program's exit code; -1 when it did not start or was killed
  std::string output;    // everything it wrote to its standard output, with the CR LF line ends
                         // of the Windows C runtime's text mode read back as LF
  std::string errors;    // the same of its standard error
  bool timedOut = false;  // killed after the time limit
};

// Starts `program` (a full path) with `args`, this process's environment, standard input on the
// null device and no controlling terminal (POSIX); collects its standard output and standard
// error apart; waits for it to end, at most `timeoutSeconds`.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutSeconds = 120);

}  // namespace tsn::test
