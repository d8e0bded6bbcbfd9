/*
 * Tests extraction from ZipArchive into memory and ExtractZipToDir onto disk, using archives built
 * by the ZipWriter support code. A table of cases, each building its own archive, checks that
 * stored and deflated data come back intact. It also checks that stored sizes, the CRC-32 and the
 * deflate stream are held against the directory, with the exact error text otherwise. The ZipToDir
 * fixture extracts into a temporary folder and checks file contents, the count of files written,
 * what stays on disk after a failure, and that links placed in the target are not followed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli/FsPath.h"
#include "cli/ZipExtract.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/ChildHelper.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipWriter.h"

namespace tsn {
namespace {

using test::BuildZip;
using test::Put16;
using test::Put32;
using test::ZipItem;
using test::ZipLayout;

// Loads `z` and extracts its first entry; the message, or "ok:" + the content.
std::string ExtractFirst(const ZipLayout& z) {
  ZipArchive archive;
  std::string err;
  if (!archive.Load(std::vector<uint8_t>(z.bytes.begin(), z.bytes.end()), err)) {
    return "load: " + err;
  }
  // The buffer starts non-empty and no expected result carries these bytes, which shows that
  // extraction replaces the buffer rather than appending to it.
  std::vector<uint8_t> out{1, 2, 3};
  if (!archive.ExtractToMemory(archive.entries[0], out, err)) return err;
  return "ok:" + std::string(out.begin(), out.end());
}

// build runs once per test, so cases that patch bytes never share an archive; what labels the case
// in failure output through PrintTo.
struct ExtractCase {
  const char* what;
  std::function<ZipLayout()> build;
  std::string result;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.what; }

class ZipExtractToMemory : public testing::TestWithParam<ExtractCase> {};

TEST_P(ZipExtractToMemory, VerifiesSizeAndChecksum) {
  EXPECT_EQ(ExtractFirst(GetParam().build()), GetParam().result) << GetParam().what;
}

const ExtractCase kExtractCases[] = {
    {"stored", [] { return BuildZip({{"s.txt", "stored text", 0}}); }, "ok:stored text"},
    {"deflated", [] { return BuildZip({{"d.txt", std::string(5000, 'z')}}); },
     "ok:" + std::string(5000, 'z')},
    {"empty deflated", [] { return BuildZip({{"e.txt", ""}}); }, "ok:"},
    {"empty stored", [] { return BuildZip({{"e.txt", "", 0}}); }, "ok:"},
    {"data descriptor flag with sizes in the directory",
     [] { return BuildZip({{"d.txt", "described", 8, 0x0008}}); }, "ok:described"},
    {"stored sizes differ although the checksum would match",
     [] {
       auto z = BuildZip({{"s.txt", "abcdef", 0}});
       // The directory now claims 5 compressed bytes against 6 uncompressed, and the size mismatch
       // is what gets reported, not a checksum error.
       Put32(z.bytes, z.central[0] + test::kCenCompressed, 5);
       return z;
     },
     "store 条目大小不符: s.txt"},
    {"checksum differs", [] { return BuildZip({{"c\\x.txt", "text", 8, 0, {}, 1234}}); },
     "CRC32 校验失败: c/x.txt"},
    {"complete stream shorter than declared",
     [] {
       auto z = BuildZip({{"d.txt", "hello"}});
       // Declares 10 bytes for a 5-byte text, so the stream ends before the output is full; the
       // status value is part of the message.
       Put32(z.bytes, z.central[0] + test::kCenUncompressed, 10);
       return z;
     },
     "deflate 解压失败: d.txt (zret=1)"},
    {"stream longer than declared",
     [] {
       auto z = BuildZip({{"d.txt", "hello"}});
       // Declares 3 bytes for 5, so the output fills before the stream ends, giving a different
       // status from the case above.
       Put32(z.bytes, z.central[0] + test::kCenUncompressed, 3);
       return z;
     },
     "deflate 解压失败: d.txt (zret=-5)"},
    {"stream cut short",
     [] {
       // Only the first 4 bytes of a real deflate stream are given as the entry's data.
       const std::string full = test::Deflate(std::string(2000, 'q') + "tail");
       return BuildZip({{"d.txt", std::string(2000, 'q') + "tail", 8, 0, full.substr(0, 4)}});
     },
     "deflate 解压失败: d.txt (zret=-5)"},
    {"corrupt stream", [] { return BuildZip({{"d.txt", "x", 8, 0, std::string("\xff\xff", 2)}}); },
     "deflate 解压失败: d.txt (zret=-3)"},
    {"input left after the end of the stream",
     [] { return BuildZip({{"d.txt", "abc", 8, 0, test::Deflate("abc") + "junk"}}); }, "ok:abc"},
};

INSTANTIATE_TEST_SUITE_P(Zip, ZipExtractToMemory, testing::ValuesIn(kExtractCases));

TEST(ZipExtractToMemory, EntryOutsideTheArchive) {
  ZipArchive archive;
  std::string err;
  const auto z = BuildZip({{"a", "1"}});
  ASSERT_TRUE(archive.Load(std::vector<uint8_t>(z.bytes.begin(), z.bytes.end()), err));
  ZipEntryInfo entry = archive.entries[0];
  // Moves the data start to the very end of the archive, so ExtractToMemory has to check bounds
  // itself rather than rely on what Load validated.
  entry.dataOffset = z.bytes.size();
  std::vector<uint8_t> out;
  EXPECT_FALSE(archive.ExtractToMemory(entry, out, err));
  EXPECT_EQ(err, "条目数据越界");
}

class ZipToDir : public testing::Test {
 protected:
  // Each call overwrites p.zip, so one test can write and extract several archives in turn.
  std::u16string WriteZip(const std::vector<ZipItem>& items) {
    const std::u16string path = tmp_.Child(u"p.zip");
    EXPECT_TRUE(test::WriteFileBytes(path, BuildZip(items).bytes));
    return path;
  }
  std::u16string Target() const { return tmp_.Child(u"target"); }
  // Built with ZipTargetPath so that expected paths use the same separators as the extractor.
  std::u16string InTarget(const std::u16string& rel) const { return ZipTargetPath(Target(), rel); }

  void SetUp() override { std::filesystem::create_directory(ToFsPath(Target())); }

  test::TempDir tmp_;
};

TEST_F(ZipToDir, WritesFilesAndNestedFoldersAndSkipsFolderEntries) {
  const auto zip = WriteZip({{"top.txt", "top", 0},
                             {"sub\\deeper/", "", 0},
                             {"sub\\deeper/x.bin", std::string(10000, 'x')},
                             {"empty.dat", ""},
                             {"dup.txt", "first", 0},
                             {"dup.txt", "second"},
                             {"\x80name", "cp437", 0},
                             {"./dot/./in.txt", "dots"}});
  // Starts at -1 so the check below shows that the count is set.
  int count = -1;
  std::string err;
  ASSERT_TRUE(ExtractZipToDir(zip, Target(), count, err)) << err;
  // Eight items give 7: the folder entry is skipped and not counted, while both dup.txt entries
  // are written, the second over the first.
  EXPECT_EQ(count, 7);
  EXPECT_EQ(test::ReadFileText(InTarget(u"dot/in.txt")), "dots");
  EXPECT_EQ(test::ReadFileText(InTarget(u"top.txt")), "top");
  EXPECT_EQ(test::ReadFileText(InTarget(u"sub/deeper/x.bin")), std::string(10000, 'x'));
  EXPECT_EQ(test::ReadFileText(InTarget(u"empty.dat")), "");
  EXPECT_EQ(test::ReadFileText(InTarget(u"dup.txt")), "second");
  // The byte 0x80 in the stored name becomes U+FFFD in the file name on disk.
  EXPECT_EQ(test::ReadFileText(InTarget(u"\uFFFDname")), "cp437");
}

TEST_F(ZipToDir, TrailingSeparatorOnTheTargetMakesNoDifference) {
  EXPECT_EQ(ZipTargetPath(u"base", u"a/b"), ZipTargetPath(u"base/", u"a/b"));
  EXPECT_EQ(ZipTargetPath(u"base", u"a/b"),
            u"base" + std::u16string(1, sys::kPathSeparator) + u"a" +
                std::u16string(1, sys::kPathSeparator) + u"b");
  // An empty base yields the relative part alone, with no leading separator.
  EXPECT_EQ(ZipTargetPath(u"", u"a"), u"a");
  const auto zip = WriteZip({{"f/g.txt", "g"}});
  int count = 0;
  std::string err;
  ASSERT_TRUE(ExtractZipToDir(zip, Target() + sys::kPathSeparator, count, err)) << err;
  EXPECT_EQ(test::ReadFileText(InTarget(u"f/g.txt")), "g");
}

TEST_F(ZipToDir, FailuresStopAndKeepWhatWasWritten) {
  // An existing folder where a file goes cannot be replaced by the file.
  std::filesystem::create_directories(ToFsPath(InTarget(u"taken")));
  const auto zip = WriteZip({{"first.txt", "1"}, {"taken", "2"}});
  int count = 0;
  std::string err;
  EXPECT_FALSE(ExtractZipToDir(zip, Target(), count, err));
  // rfind at position 0 checks only the prefix, leaving the code after err= unchecked.
  EXPECT_EQ(err.rfind("创建文件失败: " + ToUtf8(InTarget(u"taken")) + " err=", 0), 0u) << err;
  // first.txt was written and counted before the failure, and it stays on disk.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(test::ReadFileText(InTarget(u"first.txt")), "1");

  const auto bad = WriteZip({{"ok.txt", "ok"}, {"bad.txt", "bad", 8, 0, {}, 7}});
  // The checksum failure on the second entry comes after ok.txt is written, so the count is again
  // 1.
  EXPECT_FALSE(ExtractZipToDir(bad, Target(), count, err));
  // The checksum message names the entry only, without the target path.
  EXPECT_EQ(err, "CRC32 校验失败: bad.txt");
  EXPECT_EQ(count, 1);
}

TEST_F(ZipToDir, NeverWritesThroughASymbolicLinkInTheTarget) {
  const std::u16string outside = tmp_.Child(u"outside");
  std::filesystem::create_directory(ToFsPath(outside));
  std::error_code ec;
  std::filesystem::create_directory_symlink(ToFsPath(outside), ToFsPath(InTarget(u"lib")), ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  // The file link points at a file that does not exist in the outside folder; any error from
  // creating it is not checked.
  std::filesystem::create_symlink(ToFsPath(sys::JoinPath(outside, u"f.txt")), ToFsPath(InTarget(u"f.txt")),
                                  ec);

  int count = 0;
  std::string err;
  // Both the folder link and the file link are refused with the same error code, and the outside
  // folder stays empty.
  EXPECT_FALSE(ExtractZipToDir(WriteZip({{"lib/evil.txt", "x"}}), Target(), count, err));
  EXPECT_EQ(err, "创建文件失败: " + ToUtf8(InTarget(u"lib/evil.txt")) + " err=1921");
  EXPECT_FALSE(ExtractZipToDir(WriteZip({{"f.txt", "x"}}), Target(), count, err));
  EXPECT_EQ(err, "创建文件失败: " + ToUtf8(InTarget(u"f.txt")) + " err=1921");
  EXPECT_TRUE(std::filesystem::is_empty(ToFsPath(outside)));
}

}  // namespace
}  // namespace tsn
