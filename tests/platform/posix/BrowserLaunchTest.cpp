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

// Polls up to 500 times at 10 ms, about five seconds, and returns an empty string if the file
// never appears.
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
    // The record is written to a ".tmp" file and then moved into place, so the poll never reads
    // half of it.
    s << "#!/bin/sh\n"
         "{ echo \"argc=$#\"; echo \"arg=$1\"; env; } > \"$TSN_TEST_OUT.tmp\"\n"
         "mv \"$TSN_TEST_OUT.tmp\" \"$TSN_TEST_OUT\"\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  test::ScopedEnv path("PATH", dir.Native() + ":/usr/bin:/bin");
  test::ScopedEnv target("TSN_TEST_OUT", out);
  test::ScopedEnv password("TESSARINE_ZK_PASSWORD", "hunter2");
  // The URL is full of shell metacharacters. Passed as a single argument without a shell, it must
  // arrive unchanged and run nothing.
  const std::string url = "https://example.com/login?a=1&b=$(touch${IFS}pwned)`id`;|";
  uint32_t err = 0;
  ASSERT_TRUE(OpenInBrowser(url, err)) << err;
  const std::string seen = WaitForFile(out);
  // Exactly one argument must arrive, equal to the URL.
  EXPECT_NE(seen.find("argc=1\narg=" + url + "\n"), std::string::npos) << seen;
  // Other variables are passed on, and only the password variable is withheld.
  EXPECT_NE(seen.find("TSN_TEST_OUT="), std::string::npos) << "environment not passed on";
  EXPECT_EQ(seen.find("TESSARINE_ZK_PASSWORD"), std::string::npos) << seen;
  EXPECT_NE(::access((dir.Native() + "/pwned").c_str(), F_OK), 0);
}

// xdg-open's exit codes fail the launch, each told in its own words (3: no browser found, 4:
// the browser did not start); one that keeps running has started a browser.
TEST(BrowserLaunch, XdgOpenExitCodesAreToldInWords) {
  // Each case gives the script body, whether the launch should count as opened, and the text
  // expected for a failure.
  const struct {
    const char* body;
    bool opened;
    const char* words;
  } cases[] = {
      {"exit 1", false, "xdg-open 不接受这个网页地址（命令行有误）"},
      {"exit 2", false, "xdg-open 找不到要打开的文件"},
      {"exit 3", false, "没有找到打开网页的程序（xdg-open 缺少所需的工具：未装浏览器？）"},
      {"exit 4", false, "xdg-open 打开网页失败（浏览器未能启动）"},
      {"exit 9", false, "xdg-open 异常结束"},
      {"kill -9 $$", false, "xdg-open 异常结束"},
      {"exit 0", true, nullptr},
      {"exec sleep 6", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::TempDir dir;
    const std::string script = dir.Native() + "/xdg-open";
    {
      std::ofstream s(script);
      s << "#!/bin/sh\n" << c.body << "\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    test::ScopedEnv path("PATH", dir.Native() + ":/usr/bin:/bin");
    uint32_t err = 0;
    EXPECT_EQ(OpenInBrowser("https://example.com", err), c.opened);
    // The failure text is checked only for the cases where the launch fails.
    if (c.words != nullptr) {
      EXPECT_EQ(BrowserFailureText(err), c.words);
    }
  }
}

TEST(BrowserLaunch, MissingXdgOpenFails) {
  test::TempDir dir;
  // PATH holds only an empty folder, so no xdg-open can be found.
  test::ScopedEnv path("PATH", dir.Native());
  uint32_t err = 0;
  EXPECT_FALSE(OpenInBrowser("https://example.com", err));
  EXPECT_EQ(BrowserFailureText(err), "找不到 xdg-open（未安装 xdg-utils）");
}

}  // namespace
}  // namespace tsn::sys
