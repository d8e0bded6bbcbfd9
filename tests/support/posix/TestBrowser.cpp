/*
 * Stands in for the desktop's URL opener. A temporary folder holds an xdg-open script that appends
 * its first argument to a log, and PATH searches that folder first for as long as the object
 * lives. Opened reads the log back, one line per call.
 */
#include "tests/support/TestBrowser.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

struct TestBrowser::State {
  TempDir dir;
  std::string log = dir.Native() + "/opened.txt";
  // Declared after dir, so it is destroyed first and PATH is restored before the folder goes.
  std::optional<ScopedEnv> path;
};

TestBrowser::TestBrowser() : state_(std::make_unique<State>()) {
  const std::string script = state_->dir.Native() + "/xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << state_->log << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  const std::optional<std::string> path = GetEnvVar("PATH");
  state_->path.emplace("PATH", state_->dir.Native() + (path ? ":" + *path : std::string()));
}

TestBrowser::~TestBrowser() = default;

bool TestBrowser::Available() const { return true; }

std::vector<std::string> TestBrowser::Opened() const {
  std::vector<std::string> lines;
  std::ifstream in(state_->log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tsn::test
