/*
 * Checks drive-letter choice and parsing and the creation of nested folder paths. FirstFreeDrive
 * takes a bitmask with bit 0 for A: and searches from Z: down to E:, giving empty text when none
 * of those is free. DriveLetterOf accepts only a letter followed by a colon and upper-cases it.
 * CreateFolderPath makes every missing level, counts an existing path as made and rejects empty
 * text.
 */
#include "platform/MountPoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/FolderPath.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

// Maps a letter to its mask bit, e.g. u'C' gives 1 << 2 = 4.
uint32_t Bit(char16_t letter) { return uint32_t{1} << (letter - u'A'); }

TEST(DriveLetters, FirstFreeFromZDownToE) {
  struct Case { uint32_t inUse; std::u16string free; };
  // 0x03FFFFF0 sets bits 4 through 25, that is E: (4) to Z: (25).
  const uint32_t zToE = 0x03FFFFF0;  // E: .. Z:
  const Case cases[] = {
      {0, u"Z:"},
      {Bit(u'Z'), u"Y:"},
      {Bit(u'Z') | Bit(u'Y') | Bit(u'C'), u"X:"},
      {zToE & ~Bit(u'E'), u"E:"},
      {zToE, u""},  // A: to D: free but never taken
      {0xFFFFFFFF, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstFreeDrive(c.inUse), c.free) << std::hex << c.inUse;
}

TEST(DriveLetters, LetterOfAMountPoint) {
  EXPECT_EQ(DriveLetterOf(u"Z:"), u'Z');
  EXPECT_EQ(DriveLetterOf(u"k:"), u'K');
  EXPECT_EQ(DriveLetterOf(u"Z"), 0);
  EXPECT_EQ(DriveLetterOf(u"Z:\\"), 0);
  EXPECT_EQ(DriveLetterOf(u"1:"), 0);
  EXPECT_EQ(DriveLetterOf(u"/mnt/x"), 0);
  EXPECT_EQ(DriveLetterOf(u""), 0);
}

TEST(FolderPath, CreatesEveryMissingFolder) {
  test::TempDir dir;
  const std::u16string deep = dir.Child(u"a/b/c");
  const std::u16string native = ToNativeSeparators(deep);
  EXPECT_EQ(CreateFolderPath(native), kErrSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(ToUtf8(native))));
  // A second call on the now existing path must still report success.
  EXPECT_EQ(CreateFolderPath(native), kErrSuccess);  // existing folders count as made
  EXPECT_EQ(CreateFolderPath(u""), kErrInvalidName);
}

TEST(FolderPath, AFileInTheWayFailsBelowIt) {
  test::TempDir dir;
  std::ofstream(std::filesystem::path(ToUtf8(dir.Child(u"file")))) << "x";
  // A file sits where a folder level is needed, so the call must fail with some error.
  EXPECT_NE(CreateFolderPath(ToNativeSeparators(dir.Child(u"file/sub"))), kErrSuccess);
}

}  // namespace
}  // namespace tsn::sys
