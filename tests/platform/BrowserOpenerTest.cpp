/*
 * Checks which URLs the browser opener passes on: https with a host, or plain http only to a
 * loopback host named exactly, with everything else refused before any launch. A test launcher
 * records each URL it is handed, so every case checks that the return value, IsBrowsableUrl and
 * the launch count agree, and that a refusal sets the invalid-parameter error. A second launcher
 * then fails with its own number to show that the launcher's error reaches the caller unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/BrowserOpener.h"
#include "platform/WinError.h"

namespace tsn::sys {
namespace {

TEST(BrowserOpener, OnlyHttpsOrLoopbackHttpIsOpened) {
  struct Case { const char* url; bool opened; };
  const Case cases[] = {
      {"https://example.com/login?t=1", true},
      {"https://example.com", true},
      {"https://h:8443#x", true},
      {"http://localhost/confirm", true},
      {"http://localhost:8080/confirm", true},
      {"http://127.0.0.1:9000", true},
      {"http://[::1]:9000/x", true},
      {"http://[::1]", true},
      {"http://example.com/login", false},
      {"http://localhost@evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost:80abc/", false},
      {"http://[::1]x/", false},
      {"http://[::2]/", false},
      {"https://", false},
      {"https:///path", false},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"calc.exe", false},
      {"", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"https://example.com/\x7f", false},
  };
  std::vector<std::string> launched;
  // The launcher captures the local vector by reference, so it is cleared with nullptr before the
  // test returns.
  SetBrowserLauncherForTesting([&](const std::string& url, uint32_t&) {
    launched.push_back(url);
    return true;
  });
  for (const auto& c : cases) {
    launched.clear();
    uint32_t err = 0;
    EXPECT_EQ(OpenInBrowser(c.url, err), c.opened) << c.url;
    EXPECT_EQ(IsBrowsableUrl(c.url), c.opened) << c.url;
    EXPECT_EQ(launched.size(), c.opened ? 1u : 0u) << c.url;
    // Only refusals are checked for kErrInvalidParameter, since the recording launcher never
    // touches err.
    if (!c.opened) {
      EXPECT_EQ(err, kErrInvalidParameter) << c.url;
    }
  }
  SetBrowserLauncherForTesting([](const std::string&, uint32_t& err) {
    err = 1155;
    return false;
  });
  uint32_t err = 0;
  EXPECT_FALSE(OpenInBrowser("https://example.com", err));
  EXPECT_EQ(err, 1155u);
  SetBrowserLauncherForTesting(nullptr);
}

}  // namespace
}  // namespace tsn::sys
