/*
 * Checks FolderListing, which yields a folder's entries with their kind and opens child folders as
 * listings of their own. The test lists a file and a subfolder, reads the subfolder through a
 * moved-to listing, and checks that a file or a missing name never opens as a folder, even with
 * followLink set.
 */
#include "platform/Directory.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/Path.h"
#include "platform/WinError.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::sys {
namespace {

// Drains a listing into a name-sorted map; a name listed twice fails the emplace check, and a
// success error after the last entry marks the end rather than a failed read.
std::map<std::u16string, EntryKind> ListAll(FolderListing& listing) {
  std::map<std::u16string, EntryKind> out;
  FolderEntry entry;
  while (listing.Next(entry)) EXPECT_TRUE(out.emplace(entry.name, entry.kind).second);
  EXPECT_EQ(LastWinError(), kErrSuccess);  // the end, not a failure
  return out;
}

TEST(FolderListing, ListsFilesAndFoldersAndOpensSubfolders) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"file"), "x"));
  ASSERT_TRUE(test::MakeFolder(dir.Child(u"sub")));
  ASSERT_TRUE(test::WriteFileBytes(JoinPath(dir.Child(u"sub"), u"名字"), "y"));

  auto root = FolderListing::Open(dir.Path());
  ASSERT_TRUE(root);
  EXPECT_EQ(ListAll(*root), (std::map<std::u16string, EntryKind>{
                                {u"file", EntryKind::kFile}, {u"sub", EntryKind::kFolder}}));

  auto sub = root->OpenChild(u"sub");
  ASSERT_TRUE(sub);
  // The listing is moved before any entry is read, so the moved-to object must carry the open
  // folder.
  FolderListing moved = std::move(*sub);
  EXPECT_EQ(ListAll(moved), (std::map<std::u16string, EntryKind>{{u"名字", EntryKind::kFile}}));

  EXPECT_FALSE(root->OpenChild(u"file"));
  EXPECT_FALSE(root->OpenChild(u"missing"));
  EXPECT_FALSE(FolderListing::Open(dir.Child(u"missing")));
  EXPECT_FALSE(FolderListing::Open(dir.Child(u"file")));
  EXPECT_FALSE(FolderListing::Open(dir.Child(u"file"), /*followLink=*/true));

  EXPECT_EQ(QueryEntryKind(dir.Child(u"file")), EntryKind::kFile);
  EXPECT_EQ(QueryEntryKind(dir.Child(u"sub")), EntryKind::kFolder);
  EXPECT_EQ(QueryEntryKind(dir.Child(u"missing")), EntryKind::kMissing);
}

}  // namespace
}  // namespace tsn::sys
