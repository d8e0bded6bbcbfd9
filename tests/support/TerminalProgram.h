// Another program running on a pseudo-terminal of its own, for tests that type at its prompts,
// read what it prints while it runs and send it signals. POSIX only (the body lives in
// tests/support/posix): a test that uses it belongs in a posix test folder.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tsn::test {

class TerminalProgram {
 public:
  // Starts `program` (a full path) with `args` and this process's environment as the session
  // leader of a new pseudo-terminal, which is its standard input and output (line ends are not
  // turned into CR LF); standard error stays this process's, or with `errorsOnTerminal` goes to
  // the terminal too, as a user at it sees both. Started() tells whether it ran.
  TerminalProgram(const std::string& program, const std::vector<std::string>& args,
                  bool errorsOnTerminal = false);
  // Kills the program if it still runs.
  ~TerminalProgram();
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  // The program's process id while it runs (not yet waited for).
  int Pid() const { return pid_; }

  // Collects output until it contains `text` at or after `from` (a byte offset into Output()),
  // for at most `timeout`; true when it showed up.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20),
               size_t from = 0);
  // Keys typed at the terminal.
  void Type(const std::string& keys);
  // Sends a signal to the program.
  void Signal(int sig);
  // Waits for the program to end (collecting the rest of its output), at most `timeout`; its
  // exit code, or -1 when it was killed by a signal or did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Everything printed so far.
  const std::string& Output() const { return output_; }

 private:
  // Reads what is there within `wait`; false once the terminal has closed.
  bool ReadSome(std::chrono::milliseconds wait);

  int pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  std::string output_;
};

}  // namespace tsn::test
