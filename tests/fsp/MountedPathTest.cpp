// Paths handed to the file system: segment validation and conversion, and FILETIME conversion.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fsp/FileTime.h"
#include "platform/fsp/MountedPath.h"

namespace tsn {
namespace {

// A segment is refused in these cases: it is empty, ".", or ".."; it contains a separator, a NUL,
// a control character, or a character Windows reserves; or it is not valid UTF-8, such as a lone
// 0xff, an overlong encoding, or an encoded surrogate. "..." is accepted here.
TEST(MountedPathTest, SegmentsWindowsCannotHoldAreRefused) {
  struct Case {
    std::string segment;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},           {"notes.txt", true},    {"with space", true},
      {"...", true},         {".hidden", true},      {"文件", true},
      {"", false},           {".", false},           {"..", false},
      {"a\\b", false},       {"a/b", false},         {std::string("a\0b", 3), false},
      {"a:b", false},        {"a*b", false},         {"a?b", false},
      {"a\"b", false},       {"a<b", false},         {"a>b", false},
      {"a|b", false},        {"a\tb", false},        {"\x1f", false},
      {"bad\xff", false},    {"\xc0\xaf", false},    {"\xed\xa0\x80", false},  // overlong, surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::IsValidMountedSegment(c.segment), c.valid) << c.segment;
  }
}

// A device name is a reserved base before the first dot or space, so "prn .tar.gz" and "com³.x"
// count while "com10" and "console" do not. A portable name is no device and is not empty, valid,
// and does not end in a dot or space; a leading space is allowed.
TEST(MountedPathTest, NewNamesMustBeOnesWindowsKeepsAsTheyAre) {
  const struct {
    std::string name;
    bool device;
    bool portable;
  } cases[] = {
      {"con", true, false},         {"CON", true, false},        {"nul.txt", true, false},
      {"Aux.c", true, false},       {"prn .tar.gz", true, false}, {"conin$", true, false},
      {"COM0", true, false},        {"lpt9", true, false},       {"com\xC2\xB3.x", true, false},
      {"console", false, true},     {"nul_", false, true},       {"com10", false, true},
      {".con", false, true},        {"a.b", false, true},        {" lead", false, true},
      {"dot.", false, false},       {"space ", false, false},    {"...", false, false},
      {"a:b", false, false},        {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::IsWindowsDeviceName(c.name), c.device) << c.name;
    EXPECT_EQ(sys::IsPortableNewName(c.name), c.portable) << c.name;
  }
}

// The limit counts UTF-16 units: 255 three-byte characters fit, 128 characters outside the BMP
// (256 units in 512 bytes) do not.
TEST(MountedPathTest, NamesLongerThan255Utf16UnitsAreRefused) {
  // 255 copies of a three-byte character are 765 bytes but only 255 UTF-16 units. 128 four-byte
  // characters need 256 units, and dropping one leaves 254.
  std::string cjk255;
  for (int i = 0; i < 255; ++i) cjk255 += "文";
  std::string astral128;
  for (int i = 0; i < 128; ++i) astral128 += "\xF0\x9F\x98\x80";
  const struct {
    std::string segment;
    bool overlong;
  } cases[] = {
      {std::string(255, 'a'), false}, {std::string(256, 'a'), true}, {cjk255, false},
      {cjk255 + "a", true},           {astral128, true},              {astral128.substr(4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment.size());
    EXPECT_EQ(sys::IsOverlongSegment(c.segment), c.overlong);
    EXPECT_EQ(sys::IsValidMountedSegment(c.segment), !c.overlong);
    // An overlong segment anywhere in a path is caught, and MountedPathFromPosix refuses such a
    // path.
    EXPECT_EQ(sys::HasOverlongSegment("/dir/" + c.segment + "/x"), c.overlong);
  }
  EXPECT_FALSE(sys::MountedPathFromPosix("/" + std::string(256, 'a')).has_value());
}

TEST(MountedPathTest, PosixPathsBecomeBackslashPaths) {
  EXPECT_EQ(sys::MountedPathFromPosix("/"), u"\\");
  EXPECT_EQ(sys::MountedPathFromPosix("/a"), u"\\a");
  EXPECT_EQ(sys::MountedPathFromPosix("/a/b c/文件"), u"\\a\\b c\\文件");
  // Only absolute paths convert, and each segment must be non-empty and valid, so empty segments,
  // a trailing slash, dot segments and reserved characters are refused.
  for (const char* refused : {"", "a/b", "//a", "/a//b", "/a/", "/a/../b", "/./a", "/a:b/c"}) {
    EXPECT_EQ(sys::MountedPathFromPosix(refused), std::nullopt) << refused;
  }
}

TEST(MountedPathTest, FileTimesAndUnixTimesConvert) {
  EXPECT_EQ(sys::FileTimeFromUnix(0, 0), sys::kFileTimeUnixEpoch);
  // FILETIME counts 100-ns ticks. 1 s is 10,000,000 ticks and 250 ns truncates to 2 ticks, giving
  // +10,000,002; -1 s plus 0.5 s is -5,000,000 ticks.
  EXPECT_EQ(sys::FileTimeFromUnix(1, 250), sys::kFileTimeUnixEpoch + 10000002);
  EXPECT_EQ(sys::FileTimeFromUnix(-1, 500000000), sys::kFileTimeUnixEpoch - 5000000);
  EXPECT_EQ(sys::FileTimeFromUnix(-11644473600, 0), 1u);  // 1601-01-01 itself is not "no time"
  // Times at or before the FILETIME zero are clamped to 1.
  EXPECT_EQ(sys::FileTimeFromUnix(-20000000000, 0), 1u);
  const sys::UnixTime back = sys::UnixTimeFromFileTime(sys::FileTimeFromUnix(1600000000, 123456789));
  EXPECT_EQ(back.seconds, 1600000000);
  // 123456789 ns becomes 1234567 ticks, so the last 89 ns are lost on the way back.
  EXPECT_EQ(back.nanoseconds, 123456700);
  const sys::UnixTime early = sys::UnixTimeFromFileTime(1);
  // One tick past the FILETIME zero is 100 ns after the earliest second it can represent.
  EXPECT_EQ(early.seconds, -11644473600);
  EXPECT_EQ(early.nanoseconds, 100);
}

}  // namespace
}  // namespace tsn
