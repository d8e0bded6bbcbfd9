#include "tests/support/TestBrowser.h"

namespace tsn::test {

// The browser opener here is ShellExecuteW, whose choice of program no variable of a test's
// environment steers; there is no stand-in.
struct TestBrowser::State {};

TestBrowser::TestBrowser() : state_(std::make_unique<State>()) {}
TestBrowser::~TestBrowser() = default;
bool TestBrowser::Available() const { return false; }
std::vector<std::string> TestBrowser::Opened() const { return {}; }

}  // namespace tsn::test
