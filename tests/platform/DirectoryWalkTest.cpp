/*
 * Checks DirectoryReader, which lists a folder's entries one at a time with their kind and opens
 * child folders as readers that carry their own path. The test builds a file and a subfolder
 * holding a non-ASCII name, lists both levels, moves a reader, and checks that a file or a missing
 * name never opens as a folder; QueryEntryKind is checked on the same entries.
 */
#include "platform/DirectoryWalk.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/Path.h"
#include "platform/WinError.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::sys {
namespace {

// Drains a reader into a name-sorted map; a name listed twice fails the emplace check, and once
// Next returns false the last error must be success, which tells the end of the listing from a
// failed read.
std::map<std::u16string, EntryKind> ListAll(DirectoryReader& reader) {
  std::map<std::u16string, EntryKind> out;
  DirEntry entry;
  while (reader.Next(entry)) EXPECT_TRUE(out.emplace(entry.name, entry.kind).second);
  EXPECT_EQ(LastWinError(), kErrSuccess);  // the end, not a failure
  return out;
}

TEST(DirectoryWalk, ListsFilesAndFoldersAndOpensSubfolders) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"file"), "x"));
  ASSERT_TRUE(test::MakeFolder(dir.Child(u"sub")));
  ASSERT_TRUE(test::WriteFileBytes(JoinPath(dir.Child(u"sub"), u"名字"), "y"));

  auto root = DirectoryReader::Open(dir.Path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Path(), dir.Path());
  EXPECT_EQ(ListAll(*root), (std::map<std::u16string, EntryKind>{
                                {u"file", EntryKind::kFile}, {u"sub", EntryKind::kFolder}}));

  auto sub = root->OpenChild(u"sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->Path(), dir.Child(u"sub"));
  EXPECT_EQ(ListAll(*sub), (std::map<std::u16string, EntryKind>{{u"名字", EntryKind::kFile}}));
  // The moved-to reader must keep the path it was opened with.
  DirectoryReader moved = std::move(*sub);
  EXPECT_EQ(moved.Path(), dir.Child(u"sub"));

  EXPECT_FALSE(root->OpenChild(u"file"));
  EXPECT_FALSE(root->OpenChild(u"missing"));
  EXPECT_FALSE(DirectoryReader::Open(dir.Child(u"missing")));
  EXPECT_FALSE(DirectoryReader::Open(dir.Child(u"file")));

  EXPECT_EQ(QueryEntryKind(dir.Child(u"file")), EntryKind::kFile);
  EXPECT_EQ(QueryEntryKind(dir.Child(u"sub")), EntryKind::kFolder);
  EXPECT_EQ(QueryEntryKind(dir.Child(u"missing")), EntryKind::kMissing);
}

}  // namespace
}  // namespace tsn::sys
