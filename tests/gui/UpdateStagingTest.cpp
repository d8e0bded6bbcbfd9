// Staging folders of downloaded update packages: their names, their creation, and the removal
// of old ones, which never follows a link.
#include "gui/app/UpdateStaging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <string>

#include "platform/EntryKind.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/ChildHelper.h"
#include "tests/support/Links.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using sys::EntryKind;
using sys::QueryEntryKind;

// A fixed clock; its value appears literally in the folder-name pattern below.
constexpr int64_t kStageNow = 1'800'000'000;
// The age at which a staging folder is stale: a folder stamped kStageNow - kDay is removed, and
// one stamped a second later stays.
constexpr int64_t kDay = 86400;

// Builds a folder name whose trailing stamp the test controls; for example, ("tsn-update-", 5)
// gives u"tsn-update-5".
std::u16string Stamped(const char* prefix, int64_t stamp) {
  return ToUtf16(prefix + std::to_string(stamp));
}

// Each block sets TEMP through a ScopedEnv that restores it at the block's end. Unset and empty
// both give no folder, and "/" plus 258 units, 259 in all, is the longest value accepted.
TEST(UpdateTempFolder, TakesTemporaryFoldersShorterThan260Units) {
  {
    test::ScopedEnv unset("TEMP", std::nullopt);
    EXPECT_FALSE(UpdateTempFolder());
  }
  {
    test::ScopedEnv empty("TEMP", "");
    EXPECT_FALSE(UpdateTempFolder());
  }
  {
    test::ScopedEnv longest("TEMP", "/" + std::string(258, 'a'));
    EXPECT_EQ(UpdateTempFolder()->size(), 259u);
  }
  {
    test::ScopedEnv tooLong("TEMP", "/" + std::string(259, 'a'));
    EXPECT_FALSE(UpdateTempFolder());
  }
}

TEST(CreateStagingFolder, DrawsAnUnpredictableNameAndMakesTheFolderFresh) {
  test::TempDir temp;
  const auto first = CreateStagingFolder(temp.Path(), kStageNow);
  const auto second = CreateStagingFolder(temp.Path(), kStageNow);
  ASSERT_TRUE(first && second);
  // Two calls in the same second still differ, because the 16 hex digits in the name are drawn
  // each time.
  EXPECT_NE(*first, *second);
  const std::regex shape("tsn-update-[0-9a-f]{16}-1800000000");
  for (const std::u16string& path : {*first, *second}) {
    EXPECT_EQ(sys::ParentPath(path), temp.Path());
    EXPECT_TRUE(std::regex_match(ToUtf8(sys::LastPathSegment(path)), shape)) << ToUtf8(path);
    EXPECT_EQ(QueryEntryKind(path), EntryKind::kFolder);
  }
  // A parent folder that does not exist yields no staging folder.
  EXPECT_FALSE(CreateStagingFolder(temp.Child(u"missing"), kStageNow));
  // The package name is built from the version exactly as given, pre-release suffix included.
  EXPECT_EQ(UpdatePackagePath(u"S", "5.1.0-rc.1"),
            sys::JoinPath(u"S", u"Tessarine-5.1.0-rc.1-win64.zip"));
}

// Digits are read from just after the last "-" up to the first non-digit. No digits gives 0, and a
// value too large for int64_t saturates to its maximum.
TEST(StagingStamp, ReadsTheLeadingDigitsAfterTheLastDash) {
  const struct {
    const char16_t* name;
    int64_t stamp;
  } cases[] = {
      {u"tsn-update-1", 1},
      {u"tsn-update-0123456789abcdef-1700000000", 1700000000},
      {u"tsn-update-12abc", 12},
      {u"tsn-update-abc", 0},
      {u"tsn-update-", 0},
      {u"tsn-update--5", 5},  // the text after the last "-" has no sign left
      {u"tsn-update-+7", 7},
      {u"tsn-update-99999999999999999999", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(StagingStamp(c.name), c.stamp) << ToUtf8(c.name);
}

// temp holds the entries under test; outside is a second folder that links point into, so the
// tests can show it survives.
class StaleStagingTest : public ::testing::Test {
 protected:
  std::u16string Folder(const std::u16string& name) {
    const std::u16string path = temp.Child(name);
    // EXPECT rather than ASSERT, so a failed creation is reported and the test continues.
    EXPECT_TRUE(std::filesystem::create_directory(test::FsPath(path)));
    return path;
  }
  static void File(const std::u16string& folder, const char16_t* name) {
    EXPECT_TRUE(test::WriteFileBytes(sys::JoinPath(folder, name), "x"));
  }
  // An entry of any kind, a link included, counts as present.
  bool Exists(const std::u16string& path) { return QueryEntryKind(path) != EntryKind::kMissing; }

  test::TempDir temp;
  test::TempDir outside;
};

TEST_F(StaleStagingTest, RemovesFoldersADayOldAndKeepsEverythingElse) {
  const std::u16string old = Folder(u"tsn-update-1");
  File(old, u"Tessarine-5.1.0-win64.zip");
  File(old, u"tessarine-cli.exe");
  // Exactly one day old, with the 16-digit middle part that real staging names carry.
  const std::u16string oneDay = Folder(Stamped("tsn-update-0011223344556677-", kStageNow - kDay));
  // Upper case still matches the prefix, and the folder is removed.
  const std::u16string upper = Folder(u"TSN-UPDATE-2");
  // One second short of a day, so it is kept.
  const std::u16string young = Folder(Stamped("tsn-update-", kStageNow - kDay + 1));
  // A stamp of 0, a name with no digits (read as 0) and a future stamp are all kept, as are a
  // foreign prefix and a plain file with a staging name.
  const std::u16string zero = Folder(u"tsn-update-0");
  const std::u16string word = Folder(u"tsn-update-abc");
  const std::u16string future = Folder(Stamped("tsn-update-", kStageNow + 60));
  const std::u16string other = Folder(u"other-update-1");
  const std::u16string plainFile = temp.Child(u"tsn-update-3");
  ASSERT_TRUE(test::WriteFileBytes(plainFile, "x"));
  // Files in a stale folder are deleted but its subfolder is not entered, so the folder itself
  // cannot be removed and stays.
  const std::u16string withSub = Folder(u"tsn-update-4");
  File(withSub, u"package.zip");
  const std::u16string sub = sys::JoinPath(withSub, u"sub");
  ASSERT_TRUE(std::filesystem::create_directory(test::FsPath(sub)));
  File(sub, u"kept");

  RemoveStaleStagingFolders(temp.Path(), kStageNow);

  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(oneDay)) << "86,400 seconds old";
  EXPECT_FALSE(Exists(upper)) << "the name is matched as the system's folder search matches";
  for (const std::u16string& kept : {young, zero, word, future, other, plainFile}) {
    EXPECT_TRUE(Exists(kept)) << ToUtf8(kept);
  }
  EXPECT_FALSE(Exists(sys::JoinPath(withSub, u"package.zip"))) << "its files are deleted";
  EXPECT_TRUE(Exists(sys::JoinPath(sub, u"kept"))) << "its subfolder is left alone";
  EXPECT_TRUE(Exists(withSub)) << "so it stays, to be tried at the next start";
}

TEST_F(StaleStagingTest, AStagingFolderWhosePackageIsNotInstalledGoesAtOnce) {
  // A folder made just now is used, to show that RemoveStagingFolder does not look at age.
  const std::optional<std::u16string> staging = CreateStagingFolder(temp.Path(), kStageNow);
  ASSERT_TRUE(staging);
  File(*staging, u"Tessarine-5.1.0-win64.zip");
  File(*staging, u"tessarine-cli.exe");
  // A second staging folder with the same stamp, which must survive because only the named folder
  // is removed.
  const std::u16string other = Folder(Stamped("tsn-update-", kStageNow));
  File(other, u"Tessarine-5.2.0-win64.zip");
  const std::u16string notStaging = Folder(u"downloads");
  File(notStaging, u"Tessarine-5.1.0-win64.zip");

  RemoveStagingFolder(*staging);
  RemoveStagingFolder(notStaging);
  // The path passed here does not exist; the test only requires that the call returns.
  RemoveStagingFolder(sys::JoinPath(temp.Path(), u"tsn-update-gone"));

  EXPECT_FALSE(Exists(*staging)) << "young as it is";
  EXPECT_TRUE(Exists(sys::JoinPath(other, u"Tessarine-5.2.0-win64.zip"))) << "only the one named";
  EXPECT_TRUE(Exists(sys::JoinPath(notStaging, u"Tessarine-5.1.0-win64.zip")))
      << "a folder not named like a staging folder is left alone";
}

TEST_F(StaleStagingTest, NeverFollowsALink) {
  const std::u16string victim = outside.Child(u"victim");
  ASSERT_TRUE(test::WriteFileBytes(victim, "precious"));
  const std::u16string linkedFolder = temp.Child(u"tsn-update-1");
  // The test is skipped where symbolic links cannot be made.
  if (!test::MakeSymlink(outside.Path(), linkedFolder)) GTEST_SKIP() << "no symbolic links here";
  const std::u16string stale = Folder(u"tsn-update-2");
  const std::u16string linkInside = sys::JoinPath(stale, u"Tessarine-5.1.0-win64.zip");
  // A file link inside a stale folder points at victim; removing the folder must delete the link,
  // not its target.
  ASSERT_TRUE(test::MakeSymlink(victim, linkInside));
  const std::u16string folderLinkInside = Folder(u"tsn-update-3");
  // A folder link inside another stale folder points at outside, which must not be emptied.
  ASSERT_TRUE(test::MakeSymlink(outside.Path(), sys::JoinPath(folderLinkInside, u"dir")));

  RemoveStaleStagingFolders(temp.Path(), kStageNow);

  EXPECT_EQ(QueryEntryKind(linkedFolder), EntryKind::kLink) << "a link named like one stays";
  EXPECT_FALSE(Exists(stale)) << "a link inside is removed as a link";
  // victim keeps its content, and outside still holds it as a plain file.
  EXPECT_EQ(test::ReadFileText(victim), "precious");
  EXPECT_TRUE(Exists(outside.Path()));
  EXPECT_EQ(QueryEntryKind(sys::JoinPath(outside.Path(), u"victim")), EntryKind::kFile);
}

}  // namespace
}  // namespace tsn
