#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/MessageInserts.h"
#include "platform/Path.h"
#include "platform/ReadOnlyFile.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/support/NumberReasons.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

// The text with every '/' turned into the native separator.
std::u16string Native(std::u16string text) {
  for (auto& c : text) {
    if (c == u'/') c = kPathSeparator;
  }
  return text;
}

// A user reads the system's words for an error, never only a Windows number; a number without
// words still names itself.
TEST(WinErrorText, GivesTheSystemsWords) {
  for (const uint32_t err : {kErrDiskFull, kErrAccessDenied, kErrTooManyOpenFiles}) {
    const std::string text = WinErrorText(err);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("winerr"), std::string::npos) << text;
    EXPECT_NE(text, "系统错误 " + std::to_string(err)) << text;
  }
  EXPECT_NE(WinErrorText(987654).find("987654"), std::string::npos);
#ifdef _WIN32
  // WinHTTP's numbers and the sockets' have words too (WinHTTP's from its own library, or
  // the transport's own where the system's tables lack them).
  for (const uint32_t err : {12002u, 12029u, 12152u, 10060u}) {
    const std::string text = WinErrorText(err);
    EXPECT_NE(text, "系统错误 " + std::to_string(err)) << text;
    EXPECT_NE(text.find("（" + std::to_string(err) + "）"), std::string::npos) << text;
  }
#endif
}

TEST(FillMessageInserts, FillsEveryInsertAndResolvesTheEscapes) {
  const struct {
    const char16_t* text;
    const char16_t* subject;
    const char16_t* filled;
  } cases[] = {
      {u"Bad EXE format for %1.", u"a.exe", u"Bad EXE format for a.exe."},
      {u"Bad EXE format for %1.", u"", u"Bad EXE format for ….", },
      {u"%1 cannot use %2!s! or %3", u"x", u"x cannot use … or …"},
      {u"%1!d! and %12 and %99!ls!.", u"n", u"n and … and …."},
      {u"%%1 is 100%% done%.%!", u"x", u"%1 is 100% done.!"},
      {u"one%ntwo%rthree%tfour", u"", u"one\ntwo\rthree\tfour"},
      {u"kept%0 dropped %1", u"x", u"kept"},
      {u"trailing %", u"", u"trailing %"},
      {u"unclosed %2!s", u"", u"unclosed …"},
      {u"拒绝访问。", u"x", u"拒绝访问。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillMessageInserts(c.text, c.subject), c.filled) << ToUtf8(c.text);
  }
}

// The reason that follows "winerr=N" in a mount failure is told in words.
TEST(WinErrorReason, NamesTheReasonInWords) {
  const std::string denied = WinErrorReason(kErrAccessDenied);
  EXPECT_TRUE(denied.starts_with("（") && denied.ends_with("）")) << denied;
  EXPECT_GT(denied.size(), std::string("（）").size()) << denied;
  EXPECT_EQ(denied.find('.'), std::string::npos) << "no full stop inside the brackets: " << denied;
#ifdef _WIN32
  // The system's own words (Wine's are English).
  const std::string words = denied.substr(3, denied.size() - 6);  // inside the brackets
  EXPECT_TRUE(WinErrorText(kErrAccessDenied).starts_with(words)) << denied;
#endif
}

#ifdef _WIN32
// No system text is shown with a placeholder in it; a program the text speaks of is named.
TEST(WinErrorText, LeavesNoInsertUnfilled) {
  for (uint32_t err = 1; err < 16000; ++err) {
    const std::string text = WinErrorText(err, u"C:\\t\\p.exe");
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
      const char next = at + 1 < text.size() ? text[at + 1] : '\0';
      EXPECT_FALSE(next >= '0' && next <= '9') << err << ": " << text;
    }
    const std::string reason = WinErrorReason(err);
    EXPECT_EQ(reason.find("%1"), std::string::npos) << err << ": " << reason;
  }
  EXPECT_NE(WinErrorText(193, u"C:\\t\\p.exe").find("C:\\t\\p.exe"), std::string::npos)
      << WinErrorText(193, u"C:\\t\\p.exe");
}
#endif

TEST(Path, JoinUsesOneSeparator) {
  EXPECT_EQ(JoinPath(Native(u"/a"), u"b"), Native(u"/a/b"));
  EXPECT_EQ(JoinPath(Native(u"/a/"), u"b"), Native(u"/a/b"));
  EXPECT_EQ(JoinPath(Native(u"/a//"), Native(u"/b/c")), Native(u"/a/b/c"));
  EXPECT_EQ(JoinPath(Native(u"/"), u"b"), Native(u"/b"));
  EXPECT_EQ(JoinPath(u"", u"b"), u"b");
}

TEST(WinError, ErrnoTable) {
  struct Case { int err; uint32_t win; };
  const Case cases[] = {{0, 0},        {ENOENT, 2},     {ENOTDIR, 3},   {EACCES, 5},
                        {EPERM, 5},    {EEXIST, 80},    {ENOTEMPTY, 145}, {ENOSPC, 112},
                        {EBUSY, 32},   {EINVAL, 87},    {ENAMETOOLONG, 206}, {EIO, 1117},
                        {EDOM, 31}};
  for (const auto& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.win) << c.err;
}

TEST(ReadWholeFile, LimitsAndRefusals) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"f"), "hello"));
  EXPECT_EQ(ReadWholeFile(dir.Child(u"f"), 5).value(), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  uint32_t err = 0;
  EXPECT_FALSE(ReadWholeFile(dir.Child(u"f"), 4, &err));
  EXPECT_EQ(err, kErrInsufficientBuffer);
  EXPECT_FALSE(ReadWholeFile(dir.Child(u"none"), 10, &err));
  EXPECT_EQ(err, kErrFileNotFound);
  EXPECT_FALSE(ReadWholeFile(dir.Path(), 10, &err));
  EXPECT_EQ(err, test::FolderForFileError());
}

}  // namespace
}  // namespace tsn::sys
