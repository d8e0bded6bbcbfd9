// The case-insensitive name index: names found under another letter case after changes made
// through the file system, after changes made in the backing folder by someone else, across
// renames, under concurrent use, and within its bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/file/ChunkCacheLedger.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/names/Index.h"
#include "core/fs/names/IndexHashes.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

// Another process changing a folder right after one of our look-ups within the same tick of
// the folder's clock is the limit the index documents; the tests step past that tick.
void PastTheFolderClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

std::u16string Num(int i) { return ToUtf16(std::to_string(i)); }

// What the name index holds of the folders: an index of their names (folders of thousands of
// names), hashes of them (folders above the bound, here every folder with a name), or nothing
// (the hashes do not fit their share: every look-up lists its folder).
enum class Held { kNames, kHashes, kNothing };

class VaultFsNameIndexTest : public VaultFsFixture, public testing::WithParamInterface<Held> {
 protected:
  VaultFsNameIndexTest() : calls_(Encrypted()) {
    FolderNameIndex& index = Encrypted().Translator().NameIndexForTests();
    if (GetParam() == Held::kHashes) index.SetBounds(0, size_t{1} << 20);
    if (GetParam() == Held::kNothing) index.SetBounds(0, 1);
  }

  // The backing path a mounted path leads to.
  std::u16string Backing(const std::u16string& mounted) { return Encrypted().TranslateCI(mounted); }

  void MustCreate(const std::u16string& mounted, bool directory = false) {
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(calls_.Create(mounted, &ctx, directory), STATUS_SUCCESS) << ToUtf8(mounted);
    calls_.Close(ctx);
  }

  NTSTATUS RenamePath(const std::u16string& from, const std::u16string& to, bool replace) {
    OpenFileCtx* ctx = nullptr;
    const NTSTATUS opened = calls_.Open(from, &ctx, 0);
    if (opened != STATUS_SUCCESS) return opened;
    std::u16string source = from;
    std::u16string target = to;
    const NTSTATUS status = Encrypted().Rename(ctx, source.data(), target.data(), replace ? 1 : 0);
    calls_.Close(ctx);
    return status;
  }

  DriverCalls calls_;
};

TEST_P(VaultFsNameIndexTest, OwnChangesAreFoundUnderAnyCase) {
  MustCreate(u"\\Dir", true);
  const std::u16string dir = Backing(u"\\Dir");
  for (int i = 0; i < 40; ++i) MustCreate(u"\\Dir\\File" + Num(i) + u".txt");
  MustCreate(u"\\Dir\\Sub" , true);
  const std::u16string longName = LongPlainName();
  MustCreate(u"\\dir\\" + longName);

  EXPECT_EQ(Backing(u"\\DIR\\FILE7.TXT"), ExtPath(JoinPath(dir, DiskName(u"File7.txt"))));
  EXPECT_EQ(Backing(u"\\dir\\sub"), ExtPath(JoinPath(dir, DiskName(u"Sub"))));
  std::u16string upper = longName;
  for (char16_t& c : upper) c = c == u'n' ? u'N' : c;
  EXPECT_EQ(Backing(u"\\Dir\\" + upper), ExtPath(JoinPath(dir, DiskName(longName))));
  EXPECT_GE(Encrypted().Translator().IndexedFolderCount(), GetParam() == Held::kNothing ? 0u : 1u);

  // A name made again under another case collides; once deleted, the name is free.
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(calls_.Create(u"\\Dir\\FILE3.TXT", &ctx), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(calls_.Delete(u"\\dir\\file3.txt"), STATUS_SUCCESS);
  EXPECT_EQ(calls_.Delete(u"\\DIR\\" + upper), STATUS_SUCCESS);
  EXPECT_EQ(Backing(u"\\Dir\\FILE3.TXT"), ExtPath(JoinPath(dir, DiskName(u"FILE3.TXT"))));
  EXPECT_EQ(Backing(u"\\Dir\\" + upper), ExtPath(JoinPath(dir, DiskName(upper))));
  MustCreate(u"\\Dir\\FILE3.TXT");
  EXPECT_EQ(Backing(u"\\dir\\file3.txt"), ExtPath(JoinPath(dir, DiskName(u"FILE3.TXT"))));
}

TEST_P(VaultFsNameIndexTest, ChangesMadeBesideTheDriveAreSeen) {
  const std::u16string dir = MakeEncryptedFolder(Root(), u"Shared");
  MakeEncryptedFile(dir, u"First.txt", "1");
  EXPECT_EQ(Backing(u"\\Shared\\FIRST.TXT"), ExtPath(JoinPath(dir, DiskName(u"First.txt"))));
  EXPECT_EQ(Backing(u"\\Shared\\SECOND.TXT"), ExtPath(JoinPath(dir, DiskName(u"SECOND.TXT"))));

  // Another process adds a file, a long-name shell and a folder, then removes the first file.
  PastTheFolderClockTick();
  MakeEncryptedFile(dir, u"Second.txt", "2");
  const std::u16string longName = LongPlainName(u'q');
  const std::u16string shell = MakeShell(dir, longName, 'F', "3");
  EXPECT_EQ(Backing(u"\\shared\\second.TXT"), ExtPath(JoinPath(dir, DiskName(u"Second.txt"))));
  std::u16string upper = longName;
  for (char16_t& c : upper) c = c == u'q' ? u'Q' : c;
  EXPECT_EQ(Backing(u"\\Shared\\" + upper), ExtPath(shell));

  PastTheFolderClockTick();
  ASSERT_TRUE(sys::RemoveFile(JoinPath(dir, DiskName(u"First.txt"))));
  EXPECT_EQ(Backing(u"\\Shared\\FIRST.TXT"), ExtPath(JoinPath(dir, DiskName(u"FIRST.TXT"))));

  // A shell whose meta file comes after its folder: the folder itself does not change then.
  PastTheFolderClockTick();
  const std::u16string lateName = LongPlainName(u'w');
  const std::u16string late = JoinPath(dir, DiskName(lateName));
  ASSERT_TRUE(sys::CreateFolder(late));
  std::u16string lateUpper = lateName;
  for (char16_t& c : lateUpper) c = c == u'w' ? u'W' : c;
  EXPECT_EQ(Backing(u"\\Shared\\" + lateUpper), ExtPath(JoinPath(dir, DiskName(lateUpper))));
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(late, 'D', NameBlob(lateName)));
  EXPECT_EQ(Backing(u"\\Shared\\" + lateUpper), ExtPath(late));

  // A change of ours after one of theirs: theirs is still seen.
  PastTheFolderClockTick();
  MakeEncryptedFile(dir, u"Third.txt", "4");
  MustCreate(u"\\Shared\\Fourth.txt");
  EXPECT_EQ(Backing(u"\\SHARED\\THIRD.TXT"), ExtPath(JoinPath(dir, DiskName(u"Third.txt"))));
  EXPECT_EQ(Backing(u"\\SHARED\\FOURTH.TXT"), ExtPath(JoinPath(dir, DiskName(u"Fourth.txt"))));
}

TEST_P(VaultFsNameIndexTest, RenamesInAndOutKeepLookUpsRight) {
  MustCreate(u"\\A", true);
  MustCreate(u"\\B", true);
  const std::u16string a = Backing(u"\\A");
  const std::u16string b = Backing(u"\\B");
  MustCreate(u"\\A\\Moved.txt");
  MustCreate(u"\\A\\Target.txt");
  MustCreate(u"\\A\\Folder", true);
  MustCreate(u"\\A\\Folder\\Inner.txt");
  // Both folders are indexed before the renames.
  EXPECT_EQ(Backing(u"\\A\\MOVED.TXT"), ExtPath(JoinPath(a, DiskName(u"Moved.txt"))));
  EXPECT_EQ(Backing(u"\\B\\NOTHING"), ExtPath(JoinPath(b, DiskName(u"NOTHING"))));

  // Out of A, into B under a new case.
  ASSERT_EQ(RenamePath(u"\\a\\moved.TXT", u"\\B\\MOVED.txt", false), STATUS_SUCCESS);
  EXPECT_EQ(Backing(u"\\A\\Moved.txt"), ExtPath(JoinPath(a, DiskName(u"Moved.txt"))));
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(a, DiskName(u"Moved.txt"))));
  EXPECT_EQ(Backing(u"\\b\\moved.txt"), ExtPath(JoinPath(b, DiskName(u"MOVED.txt"))));

  // Back into A over a target that differs only in case, and a change of case in place.
  ASSERT_EQ(RenamePath(u"\\B\\Moved.txt", u"\\A\\TARGET.TXT", true), STATUS_SUCCESS);
  EXPECT_EQ(Backing(u"\\B\\moved.txt"), ExtPath(JoinPath(b, DiskName(u"moved.txt"))));
  EXPECT_EQ(Backing(u"\\A\\target.txt"), ExtPath(JoinPath(a, DiskName(u"TARGET.TXT"))));
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(a, DiskName(u"Target.txt"))));
  ASSERT_EQ(RenamePath(u"\\A\\target.txt", u"\\A\\Target.Txt", false), STATUS_SUCCESS);
  EXPECT_EQ(Backing(u"\\A\\TARGET.TXT"), ExtPath(JoinPath(a, DiskName(u"Target.Txt"))));

  // A folder moves with what it holds, under a long name and back.
  const std::u16string longName = LongPlainName(u'f');
  ASSERT_EQ(RenamePath(u"\\A\\folder", u"\\B\\" + longName, false), STATUS_SUCCESS);
  EXPECT_EQ(Backing(u"\\A\\FOLDER"), ExtPath(JoinPath(a, DiskName(u"FOLDER"))));
  const std::u16string shell = ExtPath(JoinPath(b, DiskName(longName)));
  EXPECT_EQ(Backing(u"\\B\\" + longName + u"\\INNER.TXT"), JoinPath(shell, DiskName(u"Inner.txt")));
  ASSERT_EQ(RenamePath(u"\\B\\" + longName, u"\\A\\Back", false), STATUS_SUCCESS);
  EXPECT_EQ(Backing(u"\\a\\back\\inner.TXT"),
            ExtPath(JoinPath(JoinPath(a, DiskName(u"Back")), DiskName(u"Inner.txt"))));
  EXPECT_EQ(Backing(u"\\B\\" + longName), shell);
  EXPECT_FALSE(sys::GetEntryInfo(shell));
}

TEST_P(VaultFsNameIndexTest, ConcurrentChangesAndLookUps) {
  MustCreate(u"\\Busy", true);
  constexpr int kThreads = 6;
  constexpr int kFiles = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DriverCalls calls(Encrypted());
      for (int i = 0; i < kFiles; ++i) {
        const std::u16string name = u"T" + Num(t) + u"-" + Num(i);
        OpenFileCtx* ctx = nullptr;
        if (calls.Create(u"\\Busy\\" + name, &ctx) != STATUS_SUCCESS) {
          ++failures;
          continue;
        }
        calls.Close(ctx);
        std::u16string upper = name;
        for (char16_t& c : upper) c = c == u'T' ? u't' : c;
        if (Encrypted().TranslateCI(u"\\busy\\" + upper).empty()) ++failures;
        if (i % 3 == 0 && calls.Delete(u"\\BUSY\\" + upper) != STATUS_SUCCESS) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const std::u16string busy = Backing(u"\\Busy");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) {
      const std::u16string name = u"T" + Num(t) + u"-" + Num(i);
      const std::u16string own = JoinPath(busy, DiskName(name));
      EXPECT_EQ(sys::GetEntryInfo(own).has_value(), i % 3 != 0) << ToUtf8(name);
      std::u16string lower = name;
      lower[0] = u't';
      // A deleted name leads to its own disk name, an existing one to the stored spelling.
      EXPECT_EQ(Backing(u"\\Busy\\" + lower),
                ExtPath(i % 3 != 0 ? own : JoinPath(busy, DiskName(lower))))
          << ToUtf8(name);
    }
  }
}

// Plain sizes are remembered from the last close and from the listing; a file that changes
// beside the drive shows its new size in the listing and in the stat of its name.
TEST_P(VaultFsNameIndexTest, RememberedSizesFollowTheFiles) {
  MustCreate(u"\\Sizes", true);
  OpenFileCtx* ctx = nullptr;
  ASSERT_EQ(calls_.Create(u"\\Sizes\\Written.bin", &ctx), STATUS_SUCCESS);
  ASSERT_EQ(calls_.Write(ctx, 0, std::string(3000, 'w')), STATUS_SUCCESS);
  calls_.Close(ctx);
  const std::u16string dir = Backing(u"\\Sizes");
  const std::u16string beside = MakeEncryptedFile(dir, u"Beside.bin", std::string(10, 'b'));

  const auto sizeByName = [&](const std::u16string& mounted) {
    FSP_FSCTL_FILE_INFO info{};
    std::u16string name = mounted;
    EXPECT_EQ(Encrypted().QueryFileInfoByName(name.data(), &info), STATUS_SUCCESS);
    return info.FileSize;
  };
  for (int round = 0; round < 2; ++round) {
    std::map<std::u16string, FSP_FSCTL_FILE_INFO> listed = calls_.ListInfo(u"\\Sizes");
    EXPECT_EQ(listed[u"Written.bin"].FileSize, 3000u);
    EXPECT_EQ(listed[u"Beside.bin"].FileSize, 10u);
    EXPECT_EQ(sizeByName(u"\\sizes\\written.BIN"), 3000u);
    EXPECT_EQ(sizeByName(u"\\sizes\\beside.BIN"), 10u);
  }
  const std::u16string written = JoinPath(dir, DiskName(u"Written.bin"));
  ASSERT_TRUE(sys::RemoveFile(written));
  ASSERT_TRUE(WriteEncrypted(written, std::string(7, 'x')));
  ASSERT_TRUE(WriteEncrypted(beside, std::string(2 << 20, 'y')));
  EXPECT_EQ(calls_.ListInfo(u"\\Sizes")[u"Written.bin"].FileSize, 7u);
  EXPECT_EQ(sizeByName(u"\\Sizes\\Beside.bin"), uint64_t{2} << 20);
}

INSTANTIATE_TEST_SUITE_P(Held, VaultFsNameIndexTest,
                         testing::Values(Held::kNames, Held::kHashes, Held::kNothing),
                         [](const testing::TestParamInfo<Held>& held) {
                           return held.param == Held::kNames    ? std::string("Names")
                                  : held.param == Held::kHashes ? std::string("Hashes")
                                                                : std::string("Nothing");
                         });

// The index itself, over folders of plain files whose plain names are their own names.
class FolderNameIndexTest : public testing::Test {
 protected:
  static FolderNameIndex::PlainName OwnName(const std::u16string&, const sys::FolderEntry& entry) {
    return {entry.name, true};
  }

  // The disk name a look-up finds, or "<none>".
  static std::u16string Found(FolderNameIndex& index, const std::u16string& folder,
                              const std::u16string& name) {
    const std::optional<FolderNameIndex::Match> match = index.Find(folder, name);
    return match ? match->diskName : u"<none>";
  }

  std::u16string Folder(const std::u16string& name, int files) {
    const std::u16string folder = dir_.Child(name);
    EXPECT_TRUE(sys::CreateFolder(folder));
    for (int i = 0; i < files; ++i) EXPECT_TRUE(WriteFileBytes(JoinPath(folder, u"n" + Num(i)), "x"));
    return folder;
  }

  // The same names, counting the entries the index asks about: what its listings cost.
  FolderNameIndex::Namer Counting() {
    return [this](const std::u16string& folder, const sys::FolderEntry& entry) {
      ++named_;
      return OwnName(folder, entry);
    };
  }

  TempDir dir_;
  size_t named_ = 0;
};

TEST_F(FolderNameIndexTest, StaysWithinItsBounds) {
  FolderNameIndex index(OwnName, 2, 8);
  const std::u16string small1 = Folder(u"s1", 3);
  const std::u16string small2 = Folder(u"s2", 3);
  const std::u16string small3 = Folder(u"s3", 3);
  const std::u16string big = Folder(u"big", 12);
  for (const std::u16string& folder : {small1, small2, small3}) {
    EXPECT_EQ(Found(index, folder, u"N2"), u"n2");
    EXPECT_EQ(Found(index, folder, u"n1"), u"n1");
    EXPECT_LE(index.FolderCount(), 2u);
    EXPECT_LE(index.NameCount(), 8u);
  }
  // Too many names to keep: still answered, from a listing each time.
  EXPECT_EQ(Found(index, big, u"N11"), u"n11");
  EXPECT_EQ(Found(index, big, u"N12"), u"<none>");
  EXPECT_LE(index.NameCount(), 8u);
  EXPECT_EQ(Found(index, dir_.Child(u"missing"), u"N1"), u"<none>");
}

TEST_F(FolderNameIndexTest, SpellingsThatFoldAlikeFollowTheListing) {
  const std::u16string folder = Folder(u"f", 0);
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Same"), "1"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"SAME"), "2"));
  std::vector<std::u16string> listed;
  {
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
    ASSERT_TRUE(listing);
    sys::FolderEntry entry;
    while (listing->Next(entry)) listed.push_back(entry.name);
  }
  if (listed.size() != 2) {
    GTEST_SKIP() << "this file system does not keep names that differ only in case apart";
  }
  const std::u16string first = listed[0];
  FolderNameIndex index(OwnName, 4, 64);
  EXPECT_EQ(Found(index, folder, u"same"), first);
  // Our own removal of the first spelling: the other one is what the name leads to now.
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(sys::RemoveFile(JoinPath(folder, first)));
    change.Touch(JoinPath(folder, first));
  }
  EXPECT_EQ(Found(index, folder, u"same"), listed[1]);
}

// Another process moves the folder away while a change of ours runs in it and puts another
// folder in its place: what the index knew of the first folder is not taken for the second.
// Below a held backing folder, both where the folder is one of its own entries and deeper.
TEST_F(FolderNameIndexTest, AFolderReplacedDuringAChangeIsListedAgain) {
  const sys::BackingRoot held(dir_.Path());
  ASSERT_TRUE(sys::CreateFolder(dir_.Child(u"deep")));
  for (const std::u16string& name : {std::u16string(u"f"), JoinPath(u"deep", u"f")}) {
    SCOPED_TRACE(ToUtf8(name));
    const std::u16string folder = Folder(name, 3);
    FolderNameIndex index(OwnName, 4, 64);
    EXPECT_EQ(Found(index, folder, u"N1"), u"n1");
    {
      FolderNameIndex::Change change = index.BeginChange(folder);
      ASSERT_TRUE(sys::MoveEntry(folder, folder + u"-away", 0));
      ASSERT_TRUE(sys::CreateFolder(folder));
      ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Other"), "o"));
      ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Made"), "m"));
      change.Made(JoinPath(folder, u"Made"), u"Made");
    }
    EXPECT_EQ(Found(index, folder, u"N1"), u"<none>");
    EXPECT_EQ(Found(index, folder, u"OTHER"), u"Other");
    EXPECT_EQ(Found(index, folder, u"made"), u"Made");
  }
}

// A folder above the bound of names: a name whose hash is missing is answered without a
// listing, one whose hash is there by the entry kept with it (its name read alone), from a
// listing only where that entry went; the hashes follow our changes and are dropped by a change
// from outside as an index is.
TEST_F(FolderNameIndexTest, HashesAnswerNewNamesWithoutListing) {
  size_t& named = named_;
  FolderNameIndex index(Counting(), 4, 8, size_t{1} << 20);
  const std::u16string folder = Folder(u"f", 12);
  EXPECT_EQ(Found(index, folder, u"N3"), u"n3");
  EXPECT_EQ(named, 12u);
  EXPECT_EQ(index.NameCount(), 0u);
  EXPECT_GT(index.HashBytes(), 0u);
  const auto listingsFor = [&](const std::u16string& name, const std::u16string& expected) {
    const size_t before = named;
    EXPECT_EQ(Found(index, folder, name), expected) << ToUtf8(name);
    return (named - before) / 12;
  };
  EXPECT_EQ(listingsFor(u"N12", u"<none>"), 0u);
  EXPECT_EQ(listingsFor(u"N5", u"n5"), 0u);

  // Made by us after the hashes were built, under a case that differs from the look-up's.
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Made"), "m"));
    change.Made(JoinPath(folder, u"Made"), u"Made");
  }
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Read"), "r"));
    change.Touch(JoinPath(folder, u"Read"));
  }
  EXPECT_EQ(listingsFor(u"mADE", u"Made"), 0u);
  EXPECT_EQ(listingsFor(u"READ", u"Read"), 0u);
  // Renamed by us to another case: the hash leads to the new disk name.
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(sys::MoveEntry(JoinPath(folder, u"Made"), JoinPath(folder, u"MADE"), 0));
    change.Touch(JoinPath(folder, u"Made"));
    change.Made(JoinPath(folder, u"MADE"), u"MADE");
  }
  EXPECT_EQ(listingsFor(u"made", u"MADE"), 0u);
  EXPECT_EQ(listingsFor(u"Other", u"<none>"), 0u);
  // Removed by us: the hash stays and costs a listing.
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(sys::RemoveFile(JoinPath(folder, u"n1")));
    change.Touch(JoinPath(folder, u"n1"));
  }
  EXPECT_EQ(listingsFor(u"N1", u"<none>"), 1u);

  // Made beside the index: the folder's stamp moved, so the hashes go.
  PastTheFolderClockTick();
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Outside"), "o"));
  EXPECT_EQ(listingsFor(u"OUTSIDE", u"Outside"), 1u);
  EXPECT_EQ(listingsFor(u"Other", u"<none>"), 0u);

  // Dropped with the tree they are in.
  index.ForgetTree(dir_.Path());
  EXPECT_EQ(index.HashBytes(), 0u);
  EXPECT_EQ(listingsFor(u"Other", u"<none>"), 1u);
}

// An index that grows past the bound through our own changes turns into hashes; hashes that do
// not fit their share are not kept, and every look-up lists the folder.
TEST_F(FolderNameIndexTest, HashesStayWithinTheirShare) {
  size_t& named = named_;
  FolderNameIndex index(Counting(), 4, 8, size_t{1} << 20);
  const std::u16string folder = Folder(u"g", 7);
  EXPECT_EQ(Found(index, folder, u"N6"), u"n6");
  EXPECT_EQ(index.NameCount(), 7u);
  for (const std::u16string name : {u"Eight", u"Nine"}) {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, name), "x"));
    change.Made(JoinPath(folder, name), name);
  }
  EXPECT_EQ(index.NameCount(), 0u);
  EXPECT_GT(index.HashBytes(), 0u);
  named = 0;
  EXPECT_EQ(Found(index, folder, u"Ten"), u"<none>");
  EXPECT_EQ(named, 0u);
  EXPECT_EQ(Found(index, folder, u"NINE"), u"Nine");
  EXPECT_EQ(Found(index, folder, u"n5"), u"n5");

  // No room for the hashes: answered right, from a listing each time.
  index.SetBounds(8, 1);
  EXPECT_EQ(index.HashBytes(), 0u);
  for (int round = 0; round < 2; ++round) {
    named = 0;
    EXPECT_EQ(Found(index, folder, u"Ten"), u"<none>");
    EXPECT_EQ(Found(index, folder, u"eight"), u"Eight");
    EXPECT_EQ(named, 18u);
    EXPECT_EQ(index.HashBytes(), 0u);
  }
}

// Hashes whose disk names do not fit their share keep the hashes alone: a name that is not in
// the folder is still answered at once, also after a change of ours; one that is there under
// another spelling is answered right, from a listing.
TEST_F(FolderNameIndexTest, HashesWithoutTheirNamesStillAnswerNewNamesAtOnce) {
  size_t& named = named_;
  const std::u16string folder = dir_.Child(u"h");
  ASSERT_TRUE(sys::CreateFolder(folder));
  const std::u16string stem(100, u'w');
  const auto nameOf = [&](int i) { return u"e-" + stem + u"-" + Num(i); };
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(WriteFileBytes(JoinPath(folder, nameOf(i)), ""));
  // Room for the places of 300 hashes (16 KiB) but not for the 30 KB of their names.
  FolderNameIndex index(Counting(), 4, 8, size_t{20} << 10);
  EXPECT_EQ(Found(index, folder, u"E-" + stem + u"-3"), nameOf(3));
  EXPECT_GT(index.HashBytes(), 0u);
  EXPECT_LE(index.HashBytes(), size_t{20} << 10);
  for (int round = 0; round < 2; ++round) {
    named = 0;
    EXPECT_EQ(Found(index, folder, u"new-" + Num(round)), u"<none>");
    EXPECT_EQ(named, 0u);
    EXPECT_EQ(Found(index, folder, u"E-" + stem + u"-299"), nameOf(299));
    EXPECT_EQ(named, 300u);
  }
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Made"), "m"));
    change.Made(JoinPath(folder, u"Made"), u"Made");
  }
  EXPECT_GT(index.HashBytes(), 0u);
  named = 0;
  EXPECT_EQ(Found(index, folder, u"other"), u"<none>");
  EXPECT_EQ(named, 0u);
  EXPECT_EQ(Found(index, folder, u"MADE"), u"Made");
  EXPECT_EQ(named, 301u);
}

// The hashes' share has a floor: a folder of 65,540 entries under names as long as encrypted
// ones keeps its hashes with the smallest chunk cache the program accepts, and neither a new
// name nor another spelling of one there lists it again.
TEST_F(FolderNameIndexTest, AFolderOf65540NamesKeepsItsHashesWithTheSmallestCache) {
  if (RunningUnderWine()) {
    // Making 65,540 files takes Wine longer than a test run allows; the rule is portable and
    // runs natively.
    GTEST_SKIP() << "65,540 files are too many to make under Wine";
  }
  const uint64_t budget = ChunkCacheBudget();
  SetChunkCacheBudget(512 * 1024);  // the chunks' half of TSN_CHUNK_CACHE_MIB=1
  const std::u16string folder = dir_.Child(u"big");
  ASSERT_TRUE(sys::CreateFolder(folder));
  const std::u16string stem(48, u'q');
  const auto nameOf = [&](int i) { return u"Entry-" + stem + u"-" + Num(i); };
  for (int i = 0; i < 65540; ++i) ASSERT_TRUE(WriteFileBytes(JoinPath(folder, nameOf(i)), ""));
  size_t& named = named_;
  FolderNameIndex index(Counting(), 64, 4096);
  EXPECT_EQ(Found(index, folder, u"ENTRY-" + stem + u"-7"), nameOf(7));
  EXPECT_EQ(named, 65540u);
  EXPECT_GT(index.HashBytes(), 0u);
  named = 0;
  EXPECT_EQ(Found(index, folder, u"new-name"), u"<none>");
  EXPECT_EQ(Found(index, folder, u"entry-" + stem + u"-65539"), nameOf(65539));
  EXPECT_LE(named, 1u);
  // One made by us, looked up under another case.
  {
    FolderNameIndex::Change change = index.BeginChange(folder);
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"Made"), "m"));
    change.Made(JoinPath(folder, u"Made"), u"Made");
  }
  named = 0;
  EXPECT_EQ(Found(index, folder, u"MADE"), u"Made");
  EXPECT_LE(named, 1u);
  SetChunkCacheBudget(budget);
}

TEST(FolderNameHashesTest, HoldsEveryHashAddedAcrossGrowth) {
  FolderNameHashes hashes;
  std::vector<uint64_t> added;
  for (int i = 0; i < 5000; ++i) {
    added.push_back(FolderNameHashes::Of(u"name-" + Num(i)));
    hashes.Add(added.back(), u"d-" + Num(i), false);
  }
  hashes.Add(0, u"zero", false);  // kept apart from the free places
  for (int i = 0; i < 5000; ++i) {
    const std::optional<FolderNameHashes::Entry> kept = hashes.Lookup(added[static_cast<size_t>(i)]);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->diskName, u"d-" + Num(i));
  }
  EXPECT_TRUE(hashes.MayHold(0));
  // The first entry of a hash keeps it; a later one that folds alike leaves it to a listing.
  hashes.Add(added[0], u"other", false);
  EXPECT_TRUE(hashes.MayHold(added[0]));
  EXPECT_FALSE(hashes.Lookup(added[0]));
  // Replaced again and again by our own changes, the names stay within twice what they hold.
  const size_t bytes = hashes.Bytes();
  for (int i = 0; i < 20000; ++i) hashes.Put(added[1], u"renamed-" + Num(i % 10), i % 2 == 0);
  EXPECT_EQ(hashes.Lookup(added[1])->diskName, u"renamed-9");
  EXPECT_FALSE(hashes.Lookup(added[1])->isLink);
  EXPECT_LE(hashes.Bytes(), 2 * bytes);
  // Without their names, the hashes still tell what is not there, and what is there goes to a
  // listing; names put later are not kept either.
  hashes.DropNames();
  EXPECT_TRUE(hashes.MayHold(added[2]));
  EXPECT_FALSE(hashes.Lookup(added[2]));
  hashes.Put(added[3], u"again", false);
  EXPECT_FALSE(hashes.Lookup(added[3]));
  EXPECT_LT(hashes.Bytes(), bytes);
  int strays = 0;
  for (int i = 0; i < 5000; ++i) strays += hashes.MayHold(FolderNameHashes::Of(u"other-" + Num(i))) ? 1 : 0;
  EXPECT_EQ(strays, 0);
  EXPECT_NE(FolderNameHashes::Of(u"ab"), FolderNameHashes::Of(u"ba"));
}

}  // namespace
}  // namespace tsn::test
