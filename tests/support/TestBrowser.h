// A stand-in for the user's browser, for programs this test process starts: the addresses they
// open are written down instead of shown. Set up through the environment the programs inherit
// (POSIX: an "xdg-open" first on PATH), so the programs under test carry no switch for it.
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

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tsn::test
