// An entry's information names the volume and the entry's number on it, so that a check of
// identity compares real values: one entry keeps its identity under a new name, two entries
// never share one.
#include <gtest/gtest.h>

#include <optional>

#include "platform/Directory.h"
#include "platform/File.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

TEST(EntryIdentity, TellsEntriesApartAndFollowsOneAcrossARename) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"a"), "a"));
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"b"), "b"));
  ASSERT_TRUE(CreateFolder(dir.Child(u"d")));
  const std::optional<EntryInfo> a = GetEntryInfo(dir.Child(u"a"));
  const std::optional<EntryInfo> b = GetEntryInfo(dir.Child(u"b"));
  const std::optional<EntryInfo> d = GetEntryInfo(dir.Child(u"d"));
  ASSERT_TRUE(a && b && d);
  EXPECT_NE(a->fileId, 0u);
  EXPECT_NE(a->fileId, b->fileId);
  EXPECT_NE(d->fileId, a->fileId);
  EXPECT_EQ(a->volumeId, b->volumeId);
  EXPECT_EQ(a->volumeId, d->volumeId);

  ASSERT_TRUE(MoveEntry(dir.Child(u"d"), dir.Child(u"e"), 0));
  const std::optional<EntryInfo> e = GetEntryInfo(dir.Child(u"e"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fileId, d->fileId);
  EXPECT_EQ(e->volumeId, d->volumeId);
}

}  // namespace
}  // namespace tsn::sys
