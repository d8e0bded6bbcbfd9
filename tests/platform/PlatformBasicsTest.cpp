#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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
