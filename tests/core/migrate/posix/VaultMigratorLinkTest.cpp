// The migration walks and rewrites only regular files: links are neither followed nor replaced.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/core/migrate/VaultMigratorFixture.h"

namespace tsn::test {
namespace {

// Creates a link at `at` whose stored target is `target` as given. A relative target such as ".."
// therefore resolves against the link's own folder. If the call fails, the test ends and reports
// the path.
void Symlink(const std::string& target, const std::u16string& at) {
  ASSERT_EQ(::symlink(target.c_str(), ToUtf8(at).c_str()), 0) << ToUtf8(at);
}

bool IsLink(const std::u16string& path) {
  struct stat st {};
  // lstat examines the link itself, not what it points to. A path that does not exist yields
  // false.
  return ::lstat(ToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(MigratorTest, LinksAndSpecialFilesAreNeitherFollowedNorCounted) {
  TempDir outside;
  const std::u16string outsideFile = outside.Child(u"legacy");
  WriteV1(outsideFile, "outside");
  const std::string outsideBytes = ReadFileBytes(outsideFile);
  ASSERT_TRUE(MakeFolder(P({u"sub"})));
  WriteV1(P({u"sub", u"real"}), "inside");
  Symlink("..", P({u"sub", u"loop"}));              // a loop back to the root
  Symlink(".", P({u"self"}));
  Symlink(outside.Native(), P({u"away"}));          // a folder outside the tree
  Symlink(ToUtf8(outsideFile), P({u"file-link"}));  // a legacy file outside the tree
  Symlink("real", P({u"sub", u"sibling"}));         // a legacy file inside the tree
  Symlink("missing", P({u"dangling"}));
  ASSERT_EQ(::mkfifo(ToUtf8(P({u"pipe"})).c_str(), 0600), 0);  // would block an open

  const MigrateSummary summary = Run();
  // Of the six links, the fifo and the one regular file, only sub/real is counted. A followed link
  // to a legacy file, or a walk through the "loop" or "self" links, would push these counts above
  // 1.
  EXPECT_EQ(summary.scanned, 1);
  EXPECT_EQ(summary.candidates, 1);
  EXPECT_EQ(summary.migrated, 1);
  ExpectMigrated(P({u"sub", u"real"}), "inside");
  // The legacy file outside the tree keeps its exact bytes, so neither "file-link" nor the "away"
  // folder was written through.
  EXPECT_EQ(ReadFileBytes(outsideFile), outsideBytes);
  // Both links are still links afterwards, so the migrator did not replace either one with a
  // rewritten regular file.
  EXPECT_TRUE(IsLink(P({u"sub", u"sibling"})));
  EXPECT_TRUE(IsLink(P({u"file-link"})));
}

TEST_F(MigratorTest, PlantedTemporaryLinkIsRemovedNotFollowed) {
  TempDir outside;
  const std::u16string target = outside.Child(u"target");
  ASSERT_TRUE(WriteFileBytes(target, "keep"));
  // plainF is one byte longer than a chunk, so it spans two chunks; plainG fits in one.
  const std::string plainF = PatternBytes(kVaultChunkSize + 1, 1), plainG = PatternBytes(5, 2);
  WriteV1(P({u"f"}), plainF, 1000);
  WriteV1(P({u"g"}), plainG);
  // Links sit at the temporary names next to f and g. The run must remove them and write its own
  // temporary files, not write through them.
  Symlink(ToUtf8(target), P({u"f.v2tmp"}));
  Symlink(ToUtf8(outside.Child(u"created")), P({u"g.v2tmp"}));  // dangling

  const MigrateSummary summary = Run();
  // If fewer than two files migrate, the last record's error is printed to explain why.
  EXPECT_EQ(summary.migrated, 2) << records_.back().lastError;
  ExpectMigrated(P({u"f"}), plainF);
  ExpectMigrated(P({u"g"}), plainG);
  EXPECT_EQ(ReadFileBytes(target), "keep");
  // Nothing was created at the dangling link's destination; the check expects the "<missing>"
  // value for a file that does not exist.
  EXPECT_EQ(ReadFileBytes(outside.Child(u"created")), "<missing>");
}

TEST_F(MigratorTest, LinkInPlaceOfTheFileIsNotRewritten) {
  WriteV1(P({u"real"}), "data");
  Symlink("real", P({u"link"}));
  std::string err;
  // Called directly on a link, MigrateLegacyFile fails with the open error that reports a
  // non-regular file, instead of following the link to "real".
  EXPECT_EQ(MigrateLegacyFile(P({u"link"}), kMasterKey, err), kMigrateFailed);
  EXPECT_EQ(err, "打开失败: 不是普通文件");
  EXPECT_TRUE(IsLink(P({u"link"})));
  // "real" still reads as version 1, so nothing was migrated through the link.
  EXPECT_EQ(VersionOf(P({u"real"})), 1);
}

}  // namespace
}  // namespace tsn::test
