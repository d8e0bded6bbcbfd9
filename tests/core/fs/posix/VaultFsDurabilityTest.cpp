// What reaches the disk, seen through the seam of the entry syncs: an fsync of a file under a long
// name takes its name along (its record, its shell, the folder entry that holds the shell); an
// fsync of a folder its names (the records and shells made in it, and the folder itself), and a
// failed sync is its failure; a record that replaces one, or that a moved entry takes, is on the
// disk before it takes its name, while a new shell's record waits for an fsync.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/EntrySync.h"
#include "platform/Path.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/ScopedFileFaults.h"

namespace tsn::test {
namespace {

// Each entry synced, with whether a content file "c" stood beside it at that moment.
struct Synced {
  std::u16string path;
  bool contentBeside = false;
};

std::mutex syncedLock;
std::vector<Synced> syncedEntries;

void NoteSync(const std::u16string& path) {
  const bool content = sys::GetEntryInfo(sys::JoinPath(sys::ParentPath(path), u"c")).has_value();
  std::lock_guard<std::mutex> guard(syncedLock);
  syncedEntries.push_back({path, content});
}

class VaultFsDurabilityTest : public VaultFsFixture {
 protected:
  void SetUp() override {
    TakeSynced();
    sys::EntrySyncHooks().synced = &NoteSync;
  }

  static std::vector<Synced> TakeSynced() {
    std::lock_guard<std::mutex> guard(syncedLock);
    std::vector<Synced> taken;
    taken.swap(syncedEntries);
    return taken;
  }
  static bool Has(const std::vector<Synced>& synced, const std::u16string& path) {
    return std::any_of(synced.begin(), synced.end(),
                       [&](const Synced& s) { return s.path == path; });
  }
  static std::vector<std::u16string> Paths(const std::vector<Synced>& synced) {
    std::vector<std::u16string> paths;
    for (const Synced& s : synced) paths.push_back(s.path);
    return paths;
  }

  OpenFileCtx* MakeFolder(const std::u16string& path) {
    OpenFileCtx* ctx = nullptr;
    EXPECT_EQ(calls_.Create(path, &ctx, true), STATUS_SUCCESS);
    return ctx;
  }

  ScopedFileFaults faults_;
  DriverCalls calls_{Encrypted()};
};

TEST_F(VaultFsDurabilityTest, AnFsyncOfALongNamedFileTakesItsNameToTheDisk) {
  calls_.Close(MakeFolder(u"\\dir"));
  const std::u16string name = u"\\dir\\" + LongPlainName();
  OpenFileCtx* ctx = calls_.MustCreate(name);
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(TakeSynced().empty()) << "a create waits for no sync";
  ASSERT_EQ(calls_.Write(ctx, 0, "durable"), STATUS_SUCCESS);
  ASSERT_EQ(Encrypted().Flush(ctx, nullptr), STATUS_SUCCESS);
  const std::u16string shell = Encrypted().TranslateCI(name);
  const std::u16string folder = Encrypted().TranslateCI(u"\\dir");
  const std::vector<Synced> synced = TakeSynced();
  for (const std::u16string& path : {ShellLayout::MetaOf(shell), shell, folder}) {
    EXPECT_TRUE(Has(synced, path)) << ToUtf8(path);
  }

  // A name that cannot be synced fails the fsync, whichever of its parts it is.
  for (int part = 1; part <= 3; ++part) {
    SCOPED_TRACE(part);
    sys::EntrySyncHooks().sync.Arm(part);
    EXPECT_EQ(Encrypted().Flush(ctx, nullptr), STATUS_IO_DEVICE_ERROR);
    sys::EntrySyncHooks().sync.Arm(0);
  }
  calls_.Close(ctx);
}

TEST_F(VaultFsDurabilityTest, AnFsyncOfAFolderSyncsItAndTheRecordsAndShellsMadeInIt) {
  OpenFileCtx* dir = MakeFolder(u"\\dir");
  ASSERT_NE(dir, nullptr);
  calls_.Close(calls_.MustCreate(u"\\dir\\" + LongPlainName(u'f')));
  OpenFileCtx* longFolder = MakeFolder(u"\\dir\\" + LongPlainName(u'd'));
  ASSERT_NE(longFolder, nullptr);
  calls_.Close(calls_.MustCreate(u"\\dir\\short.txt"));
  TakeSynced();

  ASSERT_EQ(Encrypted().Flush(dir, nullptr), STATUS_SUCCESS);
  const std::u16string folder = Encrypted().TranslateCI(u"\\dir");
  const std::u16string fileShell = Encrypted().TranslateCI(u"\\dir\\" + LongPlainName(u'f'));
  const std::u16string folderShell = Encrypted().TranslateCI(u"\\dir\\" + LongPlainName(u'd'));
  std::vector<Synced> synced = TakeSynced();
  for (const std::u16string& path : {ShellLayout::MetaOf(fileShell), fileShell,
                                     ShellLayout::MetaOf(folderShell), folderShell}) {
    EXPECT_TRUE(Has(synced, path)) << ToUtf8(path);
  }
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back().path, folder) << "the folder last, once the shells in it are synced";
  EXPECT_FALSE(Has(synced, Encrypted().TranslateCI(u"\\dir\\short.txt")))
      << "a file's own content is its own fsync's";

  // A folder under a long name: its record lies in it.
  ASSERT_EQ(Encrypted().Flush(longFolder, nullptr), STATUS_SUCCESS);
  synced = TakeSynced();
  EXPECT_TRUE(Has(synced, ShellLayout::MetaOf(folderShell))) << ToUtf8(Paths(synced).back());
  EXPECT_TRUE(Has(synced, folderShell));

  sys::EntrySyncHooks().sync.Arm(1);
  EXPECT_EQ(Encrypted().Flush(dir, nullptr), STATUS_IO_DEVICE_ERROR);
  sys::EntrySyncHooks().sync.Arm(0);
  calls_.Close(longFolder);
  calls_.Close(dir);

  // Passthrough: the folder itself.
  DriverCalls plain(Passthrough());
  OpenFileCtx* passDir = nullptr;
  ASSERT_EQ(plain.Create(u"\\plain", &passDir, true), STATUS_SUCCESS);
  TakeSynced();
  ASSERT_EQ(Passthrough().Flush(passDir, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(Has(TakeSynced(), Passthrough().TranslateCI(u"\\plain")));
  sys::EntrySyncHooks().sync.Arm(1);
  EXPECT_EQ(Passthrough().Flush(passDir, nullptr), STATUS_IO_DEVICE_ERROR);
  plain.Close(passDir);
}

// The record of a rename into a long name is on the disk before the content moves under it, and
// the record of a shell moved to another long name before it replaces the old one.
TEST_F(VaultFsDurabilityTest, ARecordIsOnTheDiskBeforeItTakesItsName) {
  OpenFileCtx* ctx = calls_.MustCreate(u"\\short.txt");
  ASSERT_NE(ctx, nullptr);
  calls_.Close(ctx);
  const struct {
    const char* what;
    std::u16string from;
    std::u16string to;
    bool contentThere;  // the content stands in the shell already when its record is synced
  } cases[] = {
      {"a short name to a long one", u"\\short.txt", u"\\" + LongPlainName(u'a'), false},
      {"a long name to another", u"\\" + LongPlainName(u'a'), u"\\" + LongPlainName(u'b'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TakeSynced();
    ASSERT_EQ(calls_.Open(c.from, &ctx, FILE_DELETE_ACCESS), STATUS_SUCCESS);
    std::u16string from = c.from;
    std::u16string to = c.to;
    ASSERT_EQ(Encrypted().Rename(ctx, from.data(), to.data(), 0), STATUS_SUCCESS);
    calls_.Close(ctx);
    const std::vector<Synced> synced = TakeSynced();
    const auto record = std::find_if(synced.begin(), synced.end(), [&](const Synced& s) {
      return sys::LastPathSegment(s.path) == u"m.tmp";
    });
    ASSERT_NE(record, synced.end()) << "synced under its temporary name";
    EXPECT_EQ(record->contentBeside, c.contentThere);
  }
}

}  // namespace
}  // namespace tsn::test
