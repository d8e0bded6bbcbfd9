// The records of the driver interface and the packing of directory pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/driver/FspAdapter.h"
#include "platform/fsp/DirInfoPage.h"
#include "platform/fsp/WinFsp.h"

namespace tsn {
namespace {

TEST(FspRecordsTest, VolumeFlagsFormTheDocumentedWord) {
  // Reads the 32-bit word 4 bytes after FileInfoTimeout in the parameters built for 0, and
  // compares it with a fixed value. Changing any of the flag bits packed there changes this word.
  const FSP_FSCTL_VOLUME_PARAMS params = Fsp::FileSystemHost::VolumeParams(0);
  UINT32 word = 0;
  std::memcpy(&word, reinterpret_cast<const UINT8*>(&params) + offsetof(FSP_FSCTL_VOLUME_PARAMS, FileInfoTimeout) + 4,
              sizeof word);
  EXPECT_EQ(word, 0x14C06u);
}

// One directory record for `name`, built the way a file system builds it.
std::vector<UINT8> Record(const std::u16string& name, UINT64 size) {
  // A record is the fixed part followed by the UTF-16 name with no terminator, and Size covers
  // both. A one-unit name gives 106 bytes, and the six-unit name gives 116.
  std::vector<UINT8> bytes(sizeof(FSP_FSCTL_DIR_INFO) + 2 * name.size(), 0);
  auto* entry = reinterpret_cast<FSP_FSCTL_DIR_INFO*>(bytes.data());
  entry->Size = static_cast<UINT16>(bytes.size());
  entry->FileInfo.FileSize = size;
  std::memcpy(entry->FileNameBuf(), name.data(), 2 * name.size());
  return bytes;
}

TEST(FspRecordsTest, DirectoryPagesPackAlignedRecordsAndReadBack) {
  alignas(8) UINT8 page[400];
  ULONG used = 0;
  auto a = Record(u"a", 1);       // 106 bytes
  auto b = Record(u"名前.txt", 2);  // 116 bytes
  ASSERT_TRUE(sys::AppendDirInfo(reinterpret_cast<FSP_FSCTL_DIR_INFO*>(a.data()), page, sizeof page, &used));
  EXPECT_EQ(used, 106u);
  ASSERT_TRUE(sys::AppendDirInfo(reinterpret_cast<FSP_FSCTL_DIR_INFO*>(b.data()), page, sizeof page, &used));
  // 106 is rounded up to 112, and the 116-byte record ends at 228.
  EXPECT_EQ(used, 112u + 116u);  // the second record starts at the next 8-byte boundary
  // A null record appends the end marker, and it still fits in the 400-byte page.
  ASSERT_TRUE(sys::AppendDirInfo(nullptr, page, sizeof page, &used));

  std::vector<std::pair<std::u16string, UINT64>> seen;
  EXPECT_EQ(sys::ReadDirInfoPage(page, used,
                                 [&](const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name) {
                                   seen.emplace_back(name, entry.FileInfo.FileSize);
                                 }),
            sys::DirInfoPageEnd::kEnd);
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, UINT64>>{{u"a", 1}, {u"名前.txt", 2}}));
}

TEST(FspRecordsTest, AFullPageTakesNothingMoreAndReadsAsIncomplete) {
  alignas(8) UINT8 page[200];
  ULONG used = 0;
  auto a = Record(u"a", 0);
  ASSERT_TRUE(sys::AppendDirInfo(reinterpret_cast<FSP_FSCTL_DIR_INFO*>(a.data()), page, sizeof page, &used));
  // A second record would start at 112 and need 106 more bytes, 218 in all, which exceeds 200. So
  // it is refused and `used` stays at 106.
  EXPECT_FALSE(sys::AppendDirInfo(reinterpret_cast<FSP_FSCTL_DIR_INFO*>(a.data()), page, sizeof page, &used));
  EXPECT_EQ(used, 106u);
  int entries = 0;
  // Without an end marker, the reader reports kMore, meaning the page was cut short.
  EXPECT_EQ(sys::ReadDirInfoPage(page, used, [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view) { ++entries; }),
            sys::DirInfoPageEnd::kMore);
  EXPECT_EQ(entries, 1);

  // A record whose Size is below the fixed part is refused on both sides.
  a[0] = 50;
  a[1] = 0;
  EXPECT_FALSE(sys::AppendDirInfo(reinterpret_cast<FSP_FSCTL_DIR_INFO*>(a.data()), page, sizeof page, &used));
  // Writes the bad Size over the Size of the first record already in the page.
  std::memcpy(page, a.data(), 2);
  EXPECT_EQ(sys::ReadDirInfoPage(page, used, [](const FSP_FSCTL_DIR_INFO&, std::u16string_view) {}),
            sys::DirInfoPageEnd::kMalformed);
}

}  // namespace
}  // namespace tsn
