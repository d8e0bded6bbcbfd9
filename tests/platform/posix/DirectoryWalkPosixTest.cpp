// Links seen by the folder walk: reported as links, never entered.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/DirectoryWalk.h"
#include "platform/Utf.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::sys {
namespace {

TEST(DirectoryWalkPosix, LinksAndSpecialFilesAreReportedNotEntered) {
  test::TempDir dir;
  ASSERT_TRUE(test::MakeFolder(dir.Child(u"sub")));
  ASSERT_EQ(::symlink("sub", dir.Native().append("/to-sub").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Native().append("/pipe").c_str(), 0600), 0);

  auto root = DirectoryReader::Open(dir.Path());
  ASSERT_TRUE(root);
  std::map<std::u16string, EntryKind> kinds;
  DirEntry entry;
  while (root->Next(entry)) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::u16string, EntryKind>{{u"sub", EntryKind::kFolder},
                                                         {u"to-sub", EntryKind::kLink},
                                                         {u"pipe", EntryKind::kOther}}));
  EXPECT_FALSE(root->OpenChild(u"to-sub"));
  EXPECT_EQ(QueryEntryKind(dir.Child(u"to-sub")), EntryKind::kLink);

  // The folder the caller names may itself be reached through a link.
  auto viaLink = DirectoryReader::Open(dir.Child(u"to-sub"));
  ASSERT_TRUE(viaLink);
  EXPECT_FALSE(viaLink->Next(entry));
}

}  // namespace
}  // namespace tsn::sys
