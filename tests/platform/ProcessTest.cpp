/*
 * Checks the process helpers: how an argument list is quoted into one command line, how a process
 * id is read from text, which environment entries are kept from children, and how detached starts
 * and process watches behave with a real child. The detached tests start this same test program,
 * steered by the helper mode set in kHelperVariable through ScopedEnv: with "record:" it writes
 * what it saw as a child to a file, and with "sleep:" it waits and then ends. Each ScopedEnv is
 * held for the whole test so the child inherits it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/Process.h"
#include "platform/Utf.h"
#include "tests/support/ChildHelper.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

using namespace std::chrono_literals;

TEST(QuoteCommandLine, FollowsTheRuntimeParsingRules) {
  struct Case {
    std::vector<std::u16string> argv;
    std::u16string line;
  };
  const Case cases[] = {
      {{u"C:\\Program Files\\a.exe"}, u"\"C:\\Program Files\\a.exe\""},
      {{u"p", u"plain"}, u"\"p\" \"plain\""},
      {{u"p", u""}, u"\"p\" \"\""},
      {{u"p", u"two words", u"tab\there"}, u"\"p\" \"two words\" \"tab\there\""},
      {{u"p", u"say \"hi\""}, u"\"p\" \"say \\\"hi\\\"\""},
      {{u"p", u"C:\\dir\\"}, u"\"p\" \"C:\\dir\\\\\""},
      {{u"p", u"a\\\\\"b"}, u"\"p\" \"a\\\\\\\\\\\"b\""},
      {{u"p", u"a\\b\\c"}, u"\"p\" \"a\\b\\c\""},
  };
  // The expected line is printed as UTF-8 so that a failing case can be read in the log.
  for (const auto& c : cases) EXPECT_EQ(QuoteCommandLine(c.argv), c.line) << ToUtf8(c.line);
}

// Leading blanks are skipped, a sign is allowed, and reading stops at the first non-digit, so
// "0x10" reads only its 0. Values past the 32-bit range saturate to 4294967295. A minus sign
// negates modulo 2^32, so -1 gives 4294967295 and -4294967295 gives 1, while -4294967296 already
// overflows and saturates.
TEST(ParseProcessId, ReadsLikeWcstoul) {
  const std::pair<std::u16string, uint32_t> cases[] = {
      {u"1234", 1234},
      {u"  \t42abc", 42},
      {u"+7", 7},
      {u"", 0},
      {u"abc", 0},
      {u"0x10", 0},
      {u"4294967295", 4294967295u},
      {u"4294967296", 4294967295u},
      {u"99999999999999999999", 4294967295u},
      {u"-1", 4294967295u},
      {u"-4294967295", 1},
      {u"-4294967296", 4294967295u},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(ParseProcessId(text), pid) << ToUtf8(text);
}

// The name before '=' is matched ignoring case, in both narrow and UTF-16 views. Neither a longer
// name nor the bare name without '=' counts.
TEST(IsWithheldFromChildren, OnlyThePasswordVariable) {
  EXPECT_TRUE(IsWithheldFromChildren(std::string_view("TESSARINE_ZK_PASSWORD=x")));
  EXPECT_TRUE(IsWithheldFromChildren(std::u16string_view(u"tessarine_zk_password=")));
  EXPECT_FALSE(IsWithheldFromChildren(std::string_view("TESSARINE_ZK_PASSWORD_X=1")));
  EXPECT_FALSE(IsWithheldFromChildren(std::string_view("PATH=/bin")));
  EXPECT_FALSE(IsWithheldFromChildren(std::string_view("TESSARINE_ZK_PASSWORD")));
}

TEST(StartDetached, PassesArgumentsAndFolderButNotThePassword) {
  test::TempDir dir;
  const std::u16string record = dir.Child(u"record.txt");
  test::ScopedEnv helper(test::kHelperVariable, "record:" + ToUtf8(record));
  // The password is set here so that the child's "zk=unset" line shows it was withheld.
  test::ScopedEnv password("TESSARINE_ZK_PASSWORD", "secret");

  ProcessStart start;
  start.program = OwnExecutablePath();
  ASSERT_FALSE(start.program.empty());
  // These arguments cover a space, embedded quotes, a trailing backslash, an empty argument and a
  // leading dash. The record must list them in this order and exactly as given.
  start.args = {u"two words", u"say \"hi\"", u"C:\\dir\\", u"", u"--apply-update"};
  start.workingFolder = dir.Path();
  start.kind = DetachKind::kNoWindow;
  uint32_t winErr = 0;
  ASSERT_TRUE(StartDetached(start, &winErr)) << winErr;

  // The file is polled for up to 20 seconds because the detached child's start time is not known.
  const auto text = test::WaitForFile(record, 20s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("arg=two words\narg=say \"hi\"\narg=C:\\dir\\\narg=\narg=--apply-update\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("zk=unset\n"), std::string::npos) << *text;
  const size_t cwd = text->find("cwd=");
  ASSERT_NE(cwd, std::string::npos);
  // This takes the text from after "cwd=" (four characters) up to the next newline.
  const std::string folder = text->substr(cwd + 4, text->find('\n', cwd) - cwd - 4);
  const std::string expected = dir.Native();
  // equivalent compares the folders' identity, so two spellings of the same folder still match.
  EXPECT_TRUE(std::filesystem::equivalent(std::u8string(folder.begin(), folder.end()),
                                          std::u8string(expected.begin(), expected.end())))
      << folder;
}

TEST(StartDetached, MissingProgramReportsFileNotFound) {
  test::TempDir dir;
  uint32_t winErr = 0;
  // The fields are given in order: program, arguments, working folder, kind. The missing program
  // must report 2, the Windows file-not-found code.
  EXPECT_FALSE(StartDetached({dir.Child(u"nothing-here"), {}, u"", DetachKind::kNewGroup}, &winErr));
  EXPECT_EQ(winErr, 2u);
}

TEST(ProcessWatch, WaitsForAHelperThatEndsAfterHalfASecond) {
  test::ScopedEnv helper(test::kHelperVariable, "sleep:500");
  const auto began = std::chrono::steady_clock::now();
  const auto pid = StartDetached({OwnExecutablePath(), {}, u"", DetachKind::kNewGroup});
  ASSERT_TRUE(pid);
  auto watch = ProcessWatch::Open(*pid);
  ASSERT_TRUE(watch);
  // How many of the waits time out depends on how soon the helper starts and the watch opens;
  // each one that does has waited its time, and the last one sees the helper's end.
  int waits = 0;
  std::chrono::steady_clock::duration waited{};
  // The 200 waits of 100 ms each cap the loop at about 20 seconds.
  for (; waits < 200; ++waits) {
    const auto waitBegan = std::chrono::steady_clock::now();
    if (watch->Wait(100) != WaitResult::kTimedOut) break;
    waited += std::chrono::steady_clock::now() - waitBegan;
  }
  const auto elapsed = std::chrono::steady_clock::now() - began;
  // Once a wait has returned something other than a timeout, a zero wait must report the exit at
  // once.
  EXPECT_EQ(watch->Wait(0), WaitResult::kExited);
  EXPECT_GE(elapsed, 400ms);
  // Each wait that timed out must have lasted at least 80 ms of its 100.
  EXPECT_GE(waited, waits * 80ms);
  EXPECT_LT(waits, 200);
}

TEST(ProcessWatch, IdsThatNameNoProcessAreNotOpened) {
  // Ids 0 and 4294967295 name no process and must not open, while the test's own id must.
  EXPECT_FALSE(ProcessWatch::Open(0));
  EXPECT_FALSE(ProcessWatch::Open(4294967295u));
  EXPECT_TRUE(ProcessWatch::Open(OwnProcessId()));
}

}  // namespace
}  // namespace tsn::sys
