// The xdg-open launch, with a stand-in xdg-open found first on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/BrowserOpener.h"
#include "tests/support/TempAppData.h"

namespace tsn::sys {
namespace {

std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(BrowserLaunch, RunsXdgOpenWithoutShellOrPassword) {
  test::TempDir dir;
  const std::string out = dir.Native() + "/seen";
  const std::string script = dir.Native() + "/xdg-open";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
         "{ echo \"argc=$#\"; echo \"arg=$1\"; env; } > \"$TSN_TEST_OUT.tmp\"\n"
         "mv \"$TSN_TEST_OUT.tmp\" \"$TSN_TEST_OUT\"\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  test::ScopedEnv path("PATH", dir.Native() + ":/usr/bin:/bin");
  test::ScopedEnv target("TSN_TEST_OUT", out);
  test::ScopedEnv password("TESSARINE_ZK_PASSWORD", "hunter2");
  const std::string url = "https://example.com/login?a=1&b=$(touch${IFS}pwned)`id`;|";
  uint32_t err = 0;
  ASSERT_TRUE(OpenInBrowser(url, err)) << err;
  const std::string seen = WaitForFile(out);
  EXPECT_NE(seen.find("argc=1\narg=" + url + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TSN_TEST_OUT="), std::string::npos) << "environment not passed on";
  EXPECT_EQ(seen.find("TESSARINE_ZK_PASSWORD"), std::string::npos) << seen;
  EXPECT_NE(::access((dir.Native() + "/pwned").c_str(), F_OK), 0);
}

// xdg-open ends with 3 when it finds no browser: the launch fails as without xdg-open, and the
// login then says so. One that keeps running has started a browser.
TEST(BrowserLaunch, XdgOpenThatFindsNoBrowserFails) {
  const struct {
    const char* body;
    bool opened;
    uint32_t err;
  } cases[] = {
      {"exit 3", false, 2u},
      {"exit 1", false, 31u},
      {"exit 0", true, 0u},
      {"exec sleep 6", true, 0u},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string script = dir.Native() + "/xdg-open";
    {
      std::ofstream s(script);
      s << "#!/bin/sh\n" << c.body << "\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    test::ScopedEnv path("PATH", dir.Native() + ":/usr/bin:/bin");
    uint32_t err = 0;
    EXPECT_EQ(OpenInBrowser("https://example.com", err), c.opened) << c.body;
    EXPECT_EQ(err, c.err) << c.body;
  }
}

TEST(BrowserLaunch, MissingXdgOpenFails) {
  test::TempDir dir;
  test::ScopedEnv path("PATH", dir.Native());
  uint32_t err = 0;
  EXPECT_FALSE(OpenInBrowser("https://example.com", err));
  EXPECT_EQ(err, 2u);
}

}  // namespace
}  // namespace tsn::sys
