/*
 * Tests the debug logger: formatting a message through a va_list and cutting it at 511 bytes,
 * prefixing a time stamp, reading the environment switch once per switch object, taking the log
 * path from TEMP, and appending the lines of two loggers to one file. Format and Log rebuild
 * variadic entry points over the va_list functions, so the compiler checks each call's arguments
 * against its format. ScopedEnv sets or unsets a variable only for its scope. That lets a test
 * change the switch between the first read and later ones.
 */
#include "gui/windows/DebugLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using test::ScopedEnv;

// The gnu_printf attribute makes the compiler check each call's arguments against its format
// string, as it would for printf.
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatDebugMessage(format, args);
  va_end(args);
  return text;
}

// A logger with its own switch, as each of the program's two loggers is; the program's own
// switches are read by whichever code logs first in this test process.
void Log(DebugLogSwitch& logSwitch, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
// Writes through the switch it is given, so a test controls when that switch first reads the
// environment.
void Log(DebugLogSwitch& logSwitch, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteDebugLog(logSwitch, format, args);
  va_end(args);
}

// Binary mode keeps the bytes exactly as written, so the multibyte text and the line ends compare
// unchanged.
std::string ReadAll(const std::u16string& path) {
  std::ifstream in(test::FsPath(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DebugLog, MessageIsCutAt511Bytes) {
  const std::string long600(600, 'x');
  // 600 bytes come back as the first 511; a text of exactly 511 bytes is kept whole, so 511 is the
  // limit.
  EXPECT_EQ(Format("%s", long600.c_str()), std::string(511, 'x'));
  EXPECT_EQ(Format("%s", std::string(511, 'y').c_str()), std::string(511, 'y'));
  EXPECT_EQ(Format("vault %d of %s\n", 3, "工作"), "vault 3 of 工作\n");
}

TEST(DebugLog, LineIsTimeStampThenMessage) {
  // Each field is zero-padded to a fixed width: hour 7, minute 5, second 9 and millisecond 42
  // become 07:05:09.042.
  EXPECT_EQ(DebugLine({7, 5, 9, 42}, "mount\n"), "[07:05:09.042] mount\n");
  // An empty message still gets the bracketed stamp and its trailing space.
  EXPECT_EQ(DebugLine({23, 59, 59, 999}, ""), "[23:59:59.999] ");
}

TEST(DebugLog, SwitchIsReadOnceAndNeedsAValue) {
  struct Case {
    std::optional<std::string> first, later;
    bool expected;
  };
  // The first value decides: any non-empty value turns logging on, and an empty or unset one
  // leaves it off. The later value must not change the answer.
  const Case cases[] = {
      {"1", std::nullopt, true},
      {"a longer value than eight", "", true},
      {"", "1", false},
      {std::nullopt, "1", false},
  };
  for (const Case& c : cases) {
    // A fresh switch for each case, so the first Enabled call is the one that reads the variable.
    DebugLogSwitch logSwitch;
    {
      ScopedEnv env("TESSARINE_WIZ_DEBUG", c.first);
      EXPECT_EQ(logSwitch.Enabled(), c.expected);
    }
    ScopedEnv env("TESSARINE_WIZ_DEBUG", c.later);
    EXPECT_EQ(logSwitch.Enabled(), c.expected) << "the value changed after the first read";
  }
}

TEST(DebugLog, PathComesFromTheWholeTempValue) {
  const std::u16string wide = u"/tmp/调试";  // units above 0xFF survive
  {
    ScopedEnv temp("TEMP", ToUtf8(wide));
    EXPECT_EQ(DebugLogPath(), sys::JoinPath(wide, u"tessarine_wiz_debug.log"));
  }
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(std::string(260, 'd'))}) {
    ScopedEnv temp("TEMP", bad);
    EXPECT_EQ(DebugLogPath(), u"");
  }
  // 259 characters is still accepted, so the cut falls between 259 and 260.
  ScopedEnv temp("TEMP", std::string(259, 'd'));
  EXPECT_FALSE(DebugLogPath().empty());
}

// Two loggers append to the one file, in the order of the calls, even after the switch is
// cleared (each read it once).
TEST(DebugLog, BothLoggersAppendToOneFile) {
  // TEMP points at a freshly created folder with a non-ASCII name, so the path must survive the
  // conversion to UTF-8.
  test::TempDir dir;
  const std::u16string folder = dir.Child(u"临时");
  std::filesystem::create_directories(test::FsPath(folder));
  ScopedEnv temp("TEMP", ToUtf8(folder));
  DebugLogSwitch wizard;
  DebugLogSwitch controller;
  {
    ScopedEnv on("TESSARINE_WIZ_DEBUG", "1");
    EXPECT_TRUE(wizard.Enabled());
    EXPECT_TRUE(controller.Enabled());
  }
  Log(wizard, "wizard %d\n", 1);
  Log(controller, "controller %s\n", "二");
  Log(wizard, "%s", std::string(600, 'z').c_str());

  const std::string text = ReadAll(sys::JoinPath(folder, u"tessarine_wiz_debug.log"));
  std::istringstream lines(text);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // The prefix "[hh:mm:ss.mmm] " is 15 bytes: the bracket, 12 characters of time, then "] " at
  // offsets 13 and 14.
  EXPECT_EQ(line.substr(15), "wizard 1");
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line.substr(13, 2), "] ");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.substr(15), "controller 二");
  ASSERT_TRUE(std::getline(lines, line));
  // The 600-byte message is cut to 511 bytes. No further line follows it, so lines appear in the
  // order of the calls.
  EXPECT_EQ(line.substr(15), std::string(511, 'z'));
  EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
}  // namespace tsn
