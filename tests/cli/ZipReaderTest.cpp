/*
 * Tests how ZipArchive::Load and Open parse an archive's end record, central directory and local
 * headers, and the SafeRelPath rule for entry names. The parse table patches fields of archives
 * from BuildZip, using the offsets it reports for the end record and each central and local
 * header. Each case expects the exact message of the first check that fails. Further tests cover
 * file-level failures, how far back the end record is searched, and which names SafeRelPath
 * accepts, rewrites or refuses.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cli/ZipExtract.h"
#include "cli/ZipPath.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipWriter.h"

namespace tsn {
namespace {

using test::BuildZip;
using test::Put16;
using test::Put32;
using test::ZipItem;
using test::ZipLayout;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The message of loading `bytes`, or "ok".
std::string LoadMessage(const std::string& bytes) {
  ZipArchive archive;
  std::string err;
  return archive.Load(Bytes(bytes), err) ? "ok" : err;
}

// A deflated entry followed by a stored one inside a folder; most parse cases patch this layout,
// and their messages name whichever of the two entries was broken.
ZipLayout TwoEntries() {
  return BuildZip({{"a.txt", "alpha alpha alpha"}, {"dir/b.bin", std::string(300, 'b'), 0}});
}

struct ParseCase {
  const char* what;
  std::function<std::string()> build;
  std::string message;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class ZipParseErrors : public testing::TestWithParam<ParseCase> {};

TEST_P(ZipParseErrors, ReportsTheFirstFailedCheck) {
  EXPECT_EQ(LoadMessage(GetParam().build()), GetParam().message) << GetParam().what;
}

// Each case breaks one field of a sound archive (or two, to show which check runs first).
const ParseCase kParseCases[] = {
    {"21 bytes", [] { return std::string(21, 'x'); }, "文件太小，非 zip"},
    {"22 bytes without end record", [] { return std::string(22, 'x'); },
     "找不到 EOCD（非 zip 或已损坏）"},
    {"end record only, no entries",
     [] {
       // An archive with no entries is refused even though its end record is well formed.
       auto z = BuildZip({});
       return z.bytes;
     },
     "条目数非法: 0"},
    {"disk number",
     [] {
       auto z = TwoEntries();
       Put16(z.bytes, z.end + test::kEndDisk, 1);
       return z.bytes;
     },
     "多卷 zip 不支持"},
    {"directory disk and zip64 count",
     [] {
       auto z = TwoEntries();
       Put16(z.bytes, z.end + test::kEndDirDisk, 1);
       // A second disk and the zip64 count marker together give the multi-volume message, so that
       // check runs first.
       Put16(z.bytes, z.end + test::kEndCount, 0xFFFF);
       return z.bytes;
     },
     "多卷 zip 不支持"},
    {"zip64 count",
     [] {
       auto z = TwoEntries();
       Put16(z.bytes, z.end + test::kEndCount, 0xFFFF);
       return z.bytes;
     },
     "zip64 不支持"},
    {"zip64 directory offset",
     [] {
       auto z = TwoEntries();
       // An all-ones directory offset marks zip64 and is refused just as the count marker is.
       Put32(z.bytes, z.end + test::kEndDirOffset, 0xFFFFFFFF);
       return z.bytes;
     },
     "zip64 不支持"},
    {"4097 entries",
     [] {
       auto z = TwoEntries();
       // The message repeats the refused count.
       Put16(z.bytes, z.end + test::kEndCount, 4097);
       return z.bytes;
     },
     "条目数非法: 4097"},
    {"directory past the end",
     [] {
       auto z = TwoEntries();
       // A directory larger than every byte before the end record cannot fit, whatever its offset.
       Put32(z.bytes, z.end + test::kEndDirSize, static_cast<uint32_t>(z.end + 1));
       return z.bytes;
     },
     "中央目录越界"},
    {"bad central signature",
     [] {
       auto z = TwoEntries();
       z.bytes[z.central[1]] = 'Q';
       return z.bytes;
     },
     "中央目录损坏"},
    {"more entries counted than recorded",
     [] {
       auto z = TwoEntries();
       // The count claims three records but only two exist, so the third is looked for where none
       // is.
       Put16(z.bytes, z.end + test::kEndCount, 3);
       return z.bytes;
     },
     "中央目录损坏"},
    {"zip64 size in a record",
     [] {
       auto z = TwoEntries();
       // An all-ones size inside a directory record marks a zip64 entry.
       Put32(z.bytes, z.central[0] + test::kCenCompressed, 0xFFFFFFFF);
       return z.bytes;
     },
     "zip64 条目不支持"},
    {"encrypted and unknown method",
     [] {
       auto z = TwoEntries();
       Put16(z.bytes, z.central[1] + test::kCenFlags, 1);
       // With both the encryption flag and an unknown method set, encryption is what gets
       // reported.
       Put16(z.bytes, z.central[1] + test::kCenMethod, 12);
       return z.bytes;
     },
     "加密 zip 条目不支持"},
    {"unknown method and huge size",
     [] {
       auto z = TwoEntries();
       Put16(z.bytes, z.central[1] + test::kCenMethod, 12);
       // The unknown method is reported before the oversized entry.
       Put32(z.bytes, z.central[1] + test::kCenUncompressed, 0x20000001);
       return z.bytes;
     },
     "不支持的压缩方式: 12"},
    {"entry above 512 MiB",
     [] {
       auto z = TwoEntries();
       // 0x20000001 is one byte more than 512 MiB, which is 0x20000000 = 536870912 bytes.
       Put32(z.bytes, z.central[0] + test::kCenUncompressed, 0x20000001);
       return z.bytes;
     },
     "条目解压后大小越限（zip bomb 护栏）"},
    {"entries above 2 GiB together",
     [] {
       std::vector<ZipItem> items;
       for (int i = 0; i < 5; ++i) items.push_back({"f" + std::to_string(i), "", 0});
       auto z = BuildZip(items);
       // Each entry claims 0x1C000000 bytes (448 MiB), under the per-entry limit, but five
       // together make 2240 MiB, over 2 GiB.
       for (size_t c : z.central) Put32(z.bytes, c + test::kCenUncompressed, 0x1C000000);
       return z.bytes;
     },
     "条目解压后大小越限（zip bomb 护栏）"},
    {"name past the directory",
     [] {
       auto z = TwoEntries();
       // A 40-byte comment length on the last record pushes its variable fields past the end of
       // the directory.
       Put16(z.bytes, z.central[1] + test::kCenCommentLength, 40);
       return z.bytes;
     },
     "中央目录条名越界"},
    {"local header outside the file",
     [] {
       auto z = TwoEntries();
       // A local header has 30 fixed bytes, so one that starts 29 bytes before the end of the file
       // cannot fit.
       Put32(z.bytes, z.central[1] + test::kCenLocalOffset,
             static_cast<uint32_t>(z.bytes.size() - 29));
       return z.bytes;
     },
     "本地文件头损坏: dir/b.bin"},
    {"bad local signature",
     [] {
       auto z = TwoEntries();
       z.bytes[z.local[0] + 1] = 'Q';
       return z.bytes;
     },
     "本地文件头损坏: a.txt"},
    {"data past the end",
     [] {
       auto z = TwoEntries();
       // A compressed size equal to the whole file runs past the end from any data offset.
       Put32(z.bytes, z.central[1] + test::kCenCompressed, static_cast<uint32_t>(z.bytes.size()));
       return z.bytes;
     },
     "条目数据越界: dir/b.bin"},
    {"parent segment, stored name reported",
     [] { return BuildZip({{"a\\..\\b", "x"}}).bytes; },
     "条目路径非法（绝对路径/盘符/..）: a\\..\\b"},
    {"two records sharing one local header",
     [] {
       auto z = TwoEntries();
       Put32(z.bytes, z.central[1] + test::kCenLocalOffset, static_cast<uint32_t>(z.local[0]));
       // The second record reuses the first local header; a compressed size of 1 keeps its data in
       // bounds, so the overlap check is the one that fails.
       Put32(z.bytes, z.central[1] + test::kCenCompressed, 1);
       return z.bytes;
     },
     "条目数据重叠: dir/b.bin"},
};

INSTANTIATE_TEST_SUITE_P(Zip, ZipParseErrors, testing::ValuesIn(kParseCases));

TEST(ZipOpen, FileLevelFailures) {
  test::TempDir dir;
  ZipArchive archive;
  std::string err;
  EXPECT_FALSE(archive.Open(dir.Child(u"missing.zip"), err));
  EXPECT_EQ(err, "打开 zip 失败: 2");

  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"empty.zip"), ""));
  EXPECT_FALSE(archive.Open(dir.Child(u"empty.zip"), err));
  // An empty file is refused on its size, before any end record is searched for.
  EXPECT_EQ(err, "zip 大小非法");

  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"good.zip"), TwoEntries().bytes));
  ASSERT_TRUE(archive.Open(dir.Child(u"good.zip"), err)) << err;
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(archive.entries[1].name, "dir/b.bin");
  // Names come back with forward slashes, and the second entry keeps method 0 (stored).
  EXPECT_EQ(archive.entries[1].method, 0u);
}

TEST(ZipOpen, EndRecordSearchReachesBack65558Bytes) {
  // A maximal comment is found.
  const auto withComment = BuildZip({{"a", "1"}}, std::string(65535, 'c'));
  // A 65535-byte comment, the longest a 16-bit length allows, still leaves the record findable.
  EXPECT_EQ(LoadMessage(withComment.bytes), "ok");
  // Trailing bytes after the end record, uncounted: the record starting at size - 65558 is the
  // last one searched.
  const auto plain = BuildZip({{"a", "1"}});
  // Appending 65536 bytes puts the record's start exactly 65558 bytes before the end; the next
  // line adds one byte more, which puts it out of reach.
  EXPECT_EQ(LoadMessage(plain.bytes + std::string(65558 - 22, '\0')), "ok");
  EXPECT_EQ(LoadMessage(plain.bytes + std::string(65559 - 22, '\0')),
            "找不到 EOCD（非 zip 或已损坏）");
}

TEST(ZipOpen, DirectoryEntriesEscapeThePathRule) {
  ZipArchive archive;
  std::string err;
  // A folder entry named ../ loads because the name rule is applied only to entries that are not
  // folders.
  ASSERT_TRUE(archive.Load(Bytes(BuildZip({{"../", "", 0}, {"x", "1"}}).bytes), err)) << err;
  EXPECT_TRUE(archive.entries[0].IsDirectory());
}

TEST(SafeRelPath, NameRule) {
  // Dots inside a segment, names that only resemble device names, and UTF-8 names are all
  // accepted.
  const char* accepted[] = {"a", "a//b", "a/b c.txt", "x.y/z", "a..b", "...a", "CONSOLE",
                            "com10", "a.tsnbak.txt", "\xE4\xB8\xAD\xE6\x96\x87/f"};
  for (const char* name : accepted) EXPECT_FALSE(SafeRelPath(name, true).empty()) << name;
  // Refused: empty or rooted names, any colon, .. segments, segments made only of dots or blanks,
  // reserved device names even with an extension or trailing space, the .tsnbak suffix in any
  // case, and an embedded NUL.
  const std::string refused[] = {"", "/a", "\\a", "C:a", "x:", "a:b", "a/b:s", "../a", "a/../b",
                                 "a\\..\\b", "a/.", ".", "./.", "...", ". .", "a/ /b", "CON",
                                 "con.txt", "a/nul", "LPT1.log", "aux /x", "COM\xC2\xB9",
                                 "CONIN$", "x.tsnbak", "d/X.TSNBAK", std::string("a\0b", 3)};
  for (const auto& name : refused) {
    // Each refused name is refused under both values of the second argument.
    EXPECT_TRUE(SafeRelPath(name, true).empty()) << name;
    EXPECT_TRUE(SafeRelPath(name, false).empty()) << name;
  }
  EXPECT_EQ(SafeRelPath("a\\b", true), u"a/b");
  // "." segments name the folder they stand in and are left out of the path.
  EXPECT_EQ(SafeRelPath("./x.txt", true), u"x.txt");
  EXPECT_EQ(SafeRelPath(".\\a/./b", false), u"a/b");
  // Never a path from the root, whatever "." and empty segments stood before the name.
  EXPECT_EQ(SafeRelPath(".//x", true), u"x");
  EXPECT_EQ(SafeRelPath("././/a//b", true), u"a/b");
  EXPECT_EQ(SafeRelPath("./d/", true), u"d/");
  // With false, each byte maps as in code page 437; with true, bytes that are not valid UTF-8 each
  // become U+FFFD.
  EXPECT_EQ(SafeRelPath("\x80\xFF", false), u"\u00C7\u00A0");
  EXPECT_EQ(SafeRelPath("\x80\xFF", true), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace tsn
