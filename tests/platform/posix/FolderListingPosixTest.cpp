// Links seen by a folder listing: reported as links, never entered unless the caller asks.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/Directory.h"
#include "platform/Utf.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::sys {
namespace {

TEST(FolderListingPosix, LinksAndSpecialFilesAreReportedNotEntered) {
  test::TempDir dir;
  ASSERT_TRUE(test::MakeFolder(dir.Child(u"sub")));
  ASSERT_EQ(::symlink("sub", dir.Native().append("/to-sub").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Native().append("/pipe").c_str(), 0600), 0);

  auto root = FolderListing::Open(dir.Path());
  ASSERT_TRUE(root);
  std::map<std::u16string, EntryKind> kinds;
  FolderEntry entry;
  while (root->Next(entry)) {
    kinds[entry.name] = entry.kind;
    EXPECT_EQ(entry.info.isLink, entry.kind == EntryKind::kLink) << ToUtf8(entry.name);
  }
  EXPECT_EQ(kinds, (std::map<std::u16string, EntryKind>{{u"sub", EntryKind::kFolder},
                                                         {u"to-sub", EntryKind::kLink},
                                                         {u"pipe", EntryKind::kOther}}));
  EXPECT_FALSE(root->OpenChild(u"to-sub"));
  EXPECT_EQ(QueryEntryKind(dir.Child(u"to-sub")), EntryKind::kLink);

  // A link the caller names is listed only when asked for.
  EXPECT_FALSE(FolderListing::Open(dir.Child(u"to-sub")));
  auto viaLink = FolderListing::Open(dir.Child(u"to-sub"), /*followLink=*/true);
  ASSERT_TRUE(viaLink);
  EXPECT_FALSE(viaLink->Next(entry));
}

}  // namespace
}  // namespace tsn::sys
