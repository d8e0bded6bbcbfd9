// A stand-in for the user's browser, for programs this test process starts: the addresses they
// open are written down instead of shown. Set up in the environment the programs run in (POSIX:
// an "xdg-open" first on PATH; Windows: the open command of "http" addresses in the run's Wine
// prefix, writing to the file that the environment names), so the programs under test carry no
// switch for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tsn::test {

class TestBrowser {
 public:
  TestBrowser();
  ~TestBrowser();
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;

  // False where no stand-in can be put in place; tests that need one then skip.
  bool Available() const;
  // The addresses opened so far, in order.
  std::vector<std::string> Opened() const;
  // Opened(), once it holds `count` addresses or a few seconds have passed: the browser runs
  // detached and may still be starting when the program that opened it has ended.
  std::vector<std::string> WaitForOpened(size_t count) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tsn::test
