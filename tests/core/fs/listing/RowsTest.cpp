// The rows of recent listings: the cursor that follows a new listing along them, the bounds of
// the memo, and listings that take names and sizes from the rows of the listing before, checked
// against what a file system that never listed the folder shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/listing/Rows.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/Links.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using sys::JoinPath;
using Listing = std::map<std::u16string, FSP_FSCTL_FILE_INFO>;

std::u16string U16(const std::string& text) { return ToUtf16(text); }

// Rows of the given disk names, each with the plain name "plain " + its disk name.
ListingRows RowsOf(const std::vector<std::u16string>& diskNames) {
  ListingRows rows;
  for (const std::u16string& name : diskNames) {
    rows.Add(name, std::u16string(u"plain " + name), sys::EntryInfo{}, std::nullopt);
  }
  return rows;
}

TEST(ListingRowsTest, TheCursorFollowsANewListing) {
  // `found` has one mark per entry listed now: '+' when it takes a row, '-' when it does not.
  const struct {
    const char* what;
    std::vector<std::u16string> before;
    std::vector<std::u16string> now;
    std::string found;
  } cases[] = {
      {"unchanged", {u"a", u"b", u"c"}, {u"a", u"b", u"c"}, "+++"},
      {"one added at the start", {u"a", u"b", u"c"}, {u"x", u"a", u"b", u"c"}, "-+++"},
      {"one added in the middle", {u"a", u"b", u"c"}, {u"a", u"x", u"b", u"c"}, "+-++"},
      {"one added at the end", {u"a", u"b", u"c"}, {u"a", u"b", u"c", u"x"}, "+++-"},
      {"many added together", {u"a", u"b"}, {u"a", u"x", u"y", u"z", u"b"}, "+---+"},
      {"one removed at the start", {u"a", u"b", u"c"}, {u"b", u"c"}, "++"},
      {"one removed in the middle", {u"a", u"b", u"c"}, {u"a", u"c"}, "++"},
      {"one removed at the end", {u"a", u"b", u"c"}, {u"a", u"b"}, "++"},
      {"one replaced by another", {u"a", u"b", u"c"}, {u"a", u"x", u"c"}, "+-+"},
      // Beyond the next row nothing is looked for: the rest takes the look-ups.
      {"two removed together", {u"a", u"b", u"c", u"d"}, {u"a", u"d"}, "+-"},
      {"two swapped", {u"a", u"b", u"c"}, {u"b", u"a", u"c"}, "+-+"},
      {"a name only its prefix", {u"ab"}, {u"a", u"abc", u"ab"}, "--+"},
      {"no rows", {}, {u"a"}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ListingRows rows = RowsOf(c.before);
    std::string found;
    for (const std::u16string& name : c.now) {
      const ListingRows::Row* row = rows.Match(name);
      found += row != nullptr ? '+' : '-';
      if (row != nullptr) {
        EXPECT_EQ(rows.DiskName(*row), name);
        EXPECT_EQ(rows.PlainName(*row), u"plain " + name);
      }
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST(ListingRowsTest, RowsKeepWhatTheyWereGivenAndTheRestFollowsAnEarlyStop) {
  sys::EntryInfo info;
  info.fileId = 7;
  info.size = 200;
  info.changeTime = 9;
  ListingRows rows;
  rows.Add(u"sized", std::u16string_view(u"Sized"), info, 72);
  rows.Add(u"undecryptable", std::nullopt, info, std::nullopt);
  rows.Add(u"folder", std::u16string_view(u"Folder"), sys::EntryInfo{}, std::nullopt);

  const ListingRows::Row* sized = rows.Match(u"sized");
  ASSERT_NE(sized, nullptr);
  EXPECT_TRUE(sized->named);
  EXPECT_TRUE(sized->sized);
  EXPECT_EQ(sized->plainSize, 72u);
  EXPECT_TRUE(sized->stamp == EntryStamp::OfFile(info));
  info.changeTime = 10;
  EXPECT_FALSE(sized->stamp == EntryStamp::OfFile(info));

  const ListingRows::Row* undecryptable = rows.Match(u"undecryptable");
  ASSERT_NE(undecryptable, nullptr);
  EXPECT_FALSE(undecryptable->named);
  EXPECT_FALSE(undecryptable->sized);
  EXPECT_EQ(rows.PlainName(*undecryptable), u"");

  // A listing stopped here keeps its own rows, then the rows it had not reached.
  ListingRows next = RowsOf({u"new"});
  rows.AppendRest(next);
  ASSERT_EQ(next.Count(), 2u);
  EXPECT_NE(next.Match(u"new"), nullptr);
  const ListingRows::Row* folder = next.Match(u"folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(next.PlainName(*folder), u"Folder");
  EXPECT_FALSE(folder->sized);
}

TEST(ListingRowsTest, AFolderOfTooManyRowsIsNotKept) {
  ListingRows rows;
  for (size_t i = 0; i < ListingRows::kMaxRows; ++i) {
    rows.Add(U16(std::to_string(i)), std::nullopt, sys::EntryInfo{}, std::nullopt);
  }
  EXPECT_FALSE(rows.Dropped());
  ListingRowsMemo memo;
  memo.Put(u"full", std::move(rows));
  EXPECT_EQ(memo.RowCount(), ListingRows::kMaxRows);

  ListingRows more = memo.Take(u"full");
  EXPECT_EQ(memo.FolderCount(), 0u);
  more.Add(u"one more", std::nullopt, sys::EntryInfo{}, std::nullopt);
  EXPECT_TRUE(more.Dropped());
  EXPECT_EQ(more.Count(), 0u);
  memo.Put(u"full", std::move(more));
  EXPECT_EQ(memo.FolderCount(), 0u);
}

TEST(ListingRowsMemoTest, TakeReplaceEvictAndForget) {
  ListingRowsMemo memo;
  memo.Put(u"a", RowsOf({u"1", u"2"}));
  memo.Put(u"a", RowsOf({u"3"}));  // replaces
  EXPECT_EQ(memo.FolderCount(), 1u);
  EXPECT_EQ(memo.RowCount(), 1u);
  ListingRows taken = memo.Take(u"a");
  EXPECT_NE(taken.Match(u"3"), nullptr);
  EXPECT_EQ(memo.Take(u"a").Count(), 0u) << "taken out: a listing at the same time finds none";
  EXPECT_EQ(memo.RowCount(), 0u);

  // The folder used longest ago goes first; taking and putting back counts as a use.
  for (size_t i = 0; i < ListingRowsMemo::kMaxFolders; ++i) {
    memo.Put(u"f" + U16(std::to_string(i)), RowsOf({u"x"}));
  }
  memo.Put(u"f0", memo.Take(u"f0"));
  memo.Put(u"newest", RowsOf({u"x"}));
  EXPECT_EQ(memo.FolderCount(), ListingRowsMemo::kMaxFolders);
  EXPECT_EQ(memo.Take(u"f1").Count(), 0u);
  EXPECT_EQ(memo.Take(u"f0").Count(), 1u);

  // The rows of all folders together are bounded too.
  ListingRowsMemo rowsBound;
  const auto half = [] {
    ListingRows rows;
    for (size_t i = 0; i <= ListingRows::kMaxRows / 2; ++i) {
      rows.Add(U16(std::to_string(i)), std::nullopt, sys::EntryInfo{}, std::nullopt);
    }
    return rows;
  };
  rowsBound.Put(u"first", half());
  rowsBound.Put(u"second", half());
  EXPECT_EQ(rowsBound.FolderCount(), 1u);
  EXPECT_EQ(rowsBound.Take(u"second").Count(), ListingRows::kMaxRows / 2 + 1);

  // A folder moved or removed takes the folders below it along, and no others.
  ListingRowsMemo tree;
  const std::u16string dir = JoinPath(u"root", u"dir");
  for (const std::u16string& folder :
       {dir, JoinPath(dir, u"sub"), JoinPath(u"root", u"dir2"), std::u16string(u"root")}) {
    tree.Put(folder, RowsOf({u"x"}));
  }
  tree.ForgetTree(dir);
  EXPECT_EQ(tree.FolderCount(), 2u);
  EXPECT_EQ(tree.Take(JoinPath(u"root", u"dir2")).Count(), 1u);
  EXPECT_EQ(tree.Take(u"root").Count(), 1u);
}

// ---- listings through the file system ----

class VaultFsListingRowsTest : public VaultFsFixture {
 protected:
  // The listing as a file system that never listed the folder shows it.
  Listing FreshListing(const std::u16string& mounted) {
    VaultFsCore fresh(VaultOptions{Root(), false, 1ull << 30, u"Vault"}, kMasterKey);
    return DriverCalls(fresh).ListInfo(mounted);
  }

  // Equal listings, entry by entry; the time of last access is left out, as reading a header
  // for its size may change it.
  static void ExpectSameListing(const Listing& listed, const Listing& expected) {
    std::vector<std::u16string> listedNames;
    std::vector<std::u16string> expectedNames;
    for (const auto& [name, info] : listed) listedNames.push_back(name);
    for (const auto& [name, info] : expected) expectedNames.push_back(name);
    ASSERT_EQ(listedNames, expectedNames);
    for (const auto& [name, want] : expected) {
      SCOPED_TRACE(ToUtf8(name));
      const FSP_FSCTL_FILE_INFO& got = listed.at(name);
      EXPECT_EQ(got.FileAttributes, want.FileAttributes);
      EXPECT_EQ(got.FileSize, want.FileSize);
      EXPECT_EQ(got.AllocationSize, want.AllocationSize);
      EXPECT_EQ(got.CreationTime, want.CreationTime);
      EXPECT_EQ(got.LastWriteTime, want.LastWriteTime);
      EXPECT_EQ(got.ChangeTime, want.ChangeTime);
    }
  }

  // A folder of `count` files "fN" whose plain sizes differ, made behind the drive.
  std::u16string MakeFolderOfFiles(const std::u16string& plain, int count) {
    const std::u16string folder = MakeEncryptedFolder(Root(), plain);
    for (int i = 0; i < count; ++i) MakeEncryptedFile(folder, FileName(i), std::string(i, 'd'));
    return folder;
  }
  static std::u16string FileName(int i) { return u"f" + U16(std::to_string(i)); }

  // The plain names of a backing folder's files in the order the backing folder lists them.
  std::vector<std::u16string> BackingOrder(const std::u16string& folder, int count) {
    std::map<std::u16string, std::u16string> plainOf;
    for (int i = 0; i < count; ++i) plainOf[DiskName(FileName(i))] = FileName(i);
    std::vector<std::u16string> order;
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
    sys::FolderEntry entry;
    while (listing && listing->Next(entry)) {
      if (plainOf.count(entry.name) != 0) order.push_back(plainOf[entry.name]);
    }
    return order;
  }

  DriverCalls calls_{Encrypted()};
};

// Everything a listing shows or hides, listed again and again: each later listing walks the rows
// of the one before.
TEST_F(VaultFsListingRowsTest, AListingAgainShowsWhatTheFirstShowed) {
  const std::u16string folder = MakeFolderOfFiles(u"all", 40);
  MakeEncryptedFolder(folder, u"sub");
  MakeShell(folder, LongPlainName(u'f'), 'F', "shell content");
  const std::u16string folderShell = MakeShell(folder, LongPlainName(u'd'), 'D');
  MakeEncryptedFile(folderShell, u"inside", "i");
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, DiskName(u"f0") + u".tmp"), "temporary"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"not-a-disk-name"), "junk"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, DiskName(u"unheaded")), "no header"));
  MakeSymlink(JoinPath(folder, DiskName(u"f1")), JoinPath(folder, DiskName(u"link")));

  const Listing first = calls_.ListInfo(u"\\all");
  ExpectSameListing(first, FreshListing(u"\\all"));
  EXPECT_EQ(first.size(), 40u + 4u) << "the files, sub, both shells and unheaded";
  EXPECT_EQ(first.at(u"f39").FileSize, 39u);
  EXPECT_EQ(first.at(LongPlainName(u'f')).FileSize, 13u);
  EXPECT_EQ(Encrypted().ListingRowsFolderCount(), 1u);
  for (int again = 0; again < 2; ++again) ExpectSameListing(calls_.ListInfo(u"\\all"), first);
  const std::u16string inShell = u"\\all\\" + LongPlainName(u'd');
  for (int again = 0; again < 2; ++again) {
    ExpectSameListing(calls_.ListInfo(inShell), FreshListing(inShell));
  }
}

// The first listing of a folder probes the sizes of its files together; damaged ones are listed
// with size 0, as when probed one by one, and an open one with its record's size (unflushed
// growth included).
TEST_F(VaultFsListingRowsTest, AFirstListingOfManyFilesShowsEverySize) {
  constexpr int kFiles = 60;
  const std::u16string folder = MakeFolderOfFiles(u"many", kFiles);
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, DiskName(u"unheaded")), "no header"));
  const std::u16string cut = JoinPath(folder, DiskName(u"f30"));
  {
    auto file = sys::File::Open(cut, sys::kAccessReadWrite, sys::kShareAll,
                                sys::Disposition::kOpenExisting);
    ASSERT_TRUE(file && file->SetEndOfFile(10));  // the header's magic, cut short
  }
  OpenFileCtx* ctx = calls_.MustOpen(u"\\many\\f5");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls_.Write(ctx, 0, std::string(5000, 'w')), STATUS_SUCCESS);

  const Listing listed = calls_.ListInfo(u"\\many");
  ASSERT_EQ(listed.size(), kFiles + 1u);
  for (int i = 0; i < kFiles; ++i) {
    const uint64_t want = i == 5 ? 5000 : i == 30 ? 0 : i;
    ASSERT_EQ(listed.at(FileName(i)).FileSize, want) << i;
  }
  EXPECT_EQ(listed.at(u"unheaded").FileSize, 0u);
  calls_.Close(ctx);
  ExpectSameListing(calls_.ListInfo(u"\\many"), FreshListing(u"\\many"));
}

TEST_F(VaultFsListingRowsTest, FilesWrittenThroughTheDriveShowTheirSize) {
  MakeFolderOfFiles(u"w", 10);
  ASSERT_EQ(calls_.ListInfo(u"\\w").at(u"f3").FileSize, 3u);

  OpenFileCtx* ctx = calls_.MustOpen(u"\\w\\f3");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls_.Write(ctx, 0, std::string(5000, 'w')), STATUS_SUCCESS);
  calls_.Close(ctx);
  Listing listed = calls_.ListInfo(u"\\w");
  EXPECT_EQ(listed.at(u"f3").FileSize, 5000u);
  ExpectSameListing(listed, FreshListing(u"\\w"));

  // While open, the record's size and last change, whatever the backing file says.
  ctx = calls_.MustOpen(u"\\w\\f5");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls_.Write(ctx, 3, std::string(700, 'o')), STATUS_SUCCESS);
  for (int again = 0; again < 2; ++again) {
    listed = calls_.ListInfo(u"\\w");
    EXPECT_EQ(listed.at(u"f5").FileSize, 703u);
    EXPECT_EQ(listed.at(u"f5").ChangeTime, ctx->fcb->changeTime.load());
    EXPECT_EQ(listed.at(u"f5").LastWriteTime, ctx->fcb->changeTime.load());
    EXPECT_EQ(listed.at(u"f3").FileSize, 5000u);
  }
  calls_.Close(ctx);
  listed = calls_.ListInfo(u"\\w");
  EXPECT_EQ(listed.at(u"f5").FileSize, 703u);
  ExpectSameListing(listed, FreshListing(u"\\w"));
}

TEST_F(VaultFsListingRowsTest, BackingFilesReplacedBehindTheDriveShowTheirNewSize) {
  const std::u16string folder = MakeFolderOfFiles(u"r", 10);
  ASSERT_EQ(calls_.ListInfo(u"\\r").at(u"f4").FileSize, 4u);
  // The same file, longer; and another file moved in under the same disk name.
  ASSERT_TRUE(WriteEncrypted(JoinPath(folder, DiskName(u"f2")), std::string(90, 'l')));
  const std::u16string other = JoinPath(outside_.Path(), u"other");
  ASSERT_TRUE(WriteEncrypted(other, std::string(12345, 'o')));
  ASSERT_TRUE(sys::MoveEntry(other, JoinPath(folder, DiskName(u"f4")), sys::kMoveReplaceExisting));

  const Listing listed = calls_.ListInfo(u"\\r");
  EXPECT_EQ(listed.at(u"f2").FileSize, 90u);
  EXPECT_EQ(listed.at(u"f4").FileSize, 12345u);
  ExpectSameListing(listed, FreshListing(u"\\r"));
}

// Entries leave and come back at chosen places of the backing folder's order (a file system that
// orders by name puts a name back where it was), and new ones come wherever the folder puts them.
TEST_F(VaultFsListingRowsTest, EntriesAddedAndRemovedBetweenListings) {
  constexpr int kFiles = 30;
  const struct {
    const char* what;
    std::vector<int> places;  // in the backing folder's order
  } cases[] = {
      {"the first", {0}},
      {"one in the middle", {15}},
      {"the last", {kFiles - 1}},
      {"many at the start", {0, 1, 2, 3, 4, 5}},
      {"many in the middle", {12, 13, 14, 15, 16}},
      {"many at the end", {25, 26, 27, 28, 29}},
      {"every other one", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string plain = u"case" + U16(std::to_string(round++));
    const std::u16string mounted = u"\\" + plain;
    const std::u16string folder = MakeFolderOfFiles(plain, kFiles);
    const std::vector<std::u16string> order = BackingOrder(folder, kFiles);
    ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));
    ExpectSameListing(calls_.ListInfo(mounted), FreshListing(mounted));

    for (const int place : c.places) {
      ASSERT_EQ(calls_.Delete(mounted + u"\\" + order[place]), STATUS_SUCCESS);
    }
    ExpectSameListing(calls_.ListInfo(mounted), FreshListing(mounted));

    for (const int place : c.places) MakeEncryptedFile(folder, order[place], std::string(100, 'b'));
    Listing listed = calls_.ListInfo(mounted);
    EXPECT_EQ(listed.at(order[c.places.front()]).FileSize, 100u);
    ExpectSameListing(listed, FreshListing(mounted));

    for (size_t i = 0; i < c.places.size(); ++i) {
      MakeEncryptedFile(folder, u"new" + U16(std::to_string(i)), std::string(i, 'n'));
    }
    ExpectSameListing(calls_.ListInfo(mounted), FreshListing(mounted));
  }
}

// A listing in small pages stops early on every page but the last.
TEST_F(VaultFsListingRowsTest, AListingStoppedEarlyThenAWholeOne) {
  const std::u16string folder = MakeFolderOfFiles(u"paged", 40);
  const std::vector<std::u16string> order = BackingOrder(folder, 40);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::u16string> whole = calls_.ListNames(u"\\paged");
    ASSERT_EQ(whole.size(), 40u - round);
    EXPECT_EQ(calls_.ListNames(u"\\paged", 700), whole);
    // The first page alone: the rest of the listing is never asked for.
    std::vector<UINT8> page(700);
    ULONG transferred = 0;
    OpenFileCtx* ctx = calls_.MustOpen(u"\\paged");
    FSP_FILE_SYSTEM fileSystem{};
    fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&Encrypted());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Encrypted().Interface()->ReadDirectory(&fileSystem, ctx, nullptr, nullptr, page.data(),
                                                     static_cast<ULONG>(page.size()), &transferred),
              STATUS_SUCCESS);
    calls_.Close(ctx);
    ExpectSameListing(calls_.ListInfo(u"\\paged"), FreshListing(u"\\paged"));
    // Between rounds one entry goes, another grows.
    ASSERT_EQ(calls_.Delete(u"\\paged\\" + order[round * 7]), STATUS_SUCCESS);
    MakeEncryptedFile(folder, order[round * 7 + 1], std::string(3000, 'g'));
  }
}

TEST_F(VaultFsListingRowsTest, TwoListingsOfOneFolderAtOnceAgree) {
  MakeFolderOfFiles(u"both", 200);
  const Listing expected = FreshListing(u"\\both");
  const auto listAgain = [&] {
    DriverCalls calls(Encrypted());
    for (int round = 0; round < 20; ++round) ExpectSameListing(calls.ListInfo(u"\\both"), expected);
  };
  std::thread other(listAgain);
  listAgain();
  other.join();
  EXPECT_EQ(Encrypted().ListingRowsFolderCount(), 1u);
}

// Files cut through an open (in the file object's cache: the backing file stays as it was) whose
// last closes end while a listing is under way: each shows the size its close left, never the one
// remembered for the state its backing file had while it was open (the listing read the entries
// before the closes).
TEST_F(VaultFsListingRowsTest, FilesClosedDuringAListingShowTheSizesTheirClosesLeft) {
  const std::u16string folder = MakeEncryptedFolder(Root(), u"closing");
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    MakeEncryptedFile(folder, name, std::string(100, 'o'));
  }
  ASSERT_EQ(calls_.ListInfo(u"\\closing").at(u"b").FileSize, 100u);  // rows and sizes remembered
  struct Listed {
    DriverCalls* calls;
    std::vector<OpenFileCtx*> open;
    std::map<std::u16string, UINT64> sizes;
  } listed{&calls_, {}, {}};
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    OpenFileCtx* ctx = calls_.MustOpen(std::u16string(u"\\closing\\") + name);
    ASSERT_NE(ctx, nullptr);
    FSP_FSCTL_FILE_INFO resized{};
    ASSERT_EQ(Encrypted().SetFileSize(ctx, 40, 0, &resized), STATUS_SUCCESS);  // in the cache
    listed.open.push_back(ctx);
  }
  OpenFileCtx* dir = calls_.MustOpen(u"\\closing");
  ASSERT_NE(dir, nullptr);
  const Fsp::AddDirInfoFn add = [](PVOID context, FSP_FSCTL_DIR_INFO* info) -> BOOLEAN {
    auto& state = *static_cast<Listed*>(context);
    if (info == nullptr) return 1;
    const size_t units = (info->Size - sizeof(FSP_FSCTL_DIR_INFO)) / sizeof(WCHAR);
    state.sizes[std::u16string(reinterpret_cast<const char16_t*>(info->FileNameBuf()), units)] =
        info->FileInfo.FileSize;
    for (OpenFileCtx* ctx : state.open) state.calls->Close(ctx);  // after the first entry
    state.open.clear();
    return 1;
  };
  EXPECT_EQ(Encrypted().ReadDirectory(dir, nullptr, 0, 0, nullptr, add, &listed), STATUS_SUCCESS);
  calls_.Close(dir);
  ASSERT_EQ(listed.sizes.size(), 3u);
  for (const auto& [name, size] : listed.sizes) EXPECT_EQ(size, 40u) << ToUtf8(name);
  EXPECT_EQ(calls_.ListInfo(u"\\closing").at(u"c").FileSize, 40u);
}

// The rows of a folder go when it is removed or moved through the drive, with those below it.
TEST_F(VaultFsListingRowsTest, RowsGoWithTheirFolder) {
  const std::u16string moved = MakeFolderOfFiles(u"moved", 3);
  MakeEncryptedFile(MakeEncryptedFolder(moved, u"below"), u"x", "x");
  const std::u16string removed = MakeEncryptedFolder(Root(), u"removed");
  MakeEncryptedFile(removed, u"only", "o");
  for (const char16_t* mounted : {u"\\moved", u"\\moved\\below", u"\\removed"}) {
    calls_.ListInfo(mounted);
  }
  ASSERT_EQ(Encrypted().ListingRowsFolderCount(), 3u);

  ASSERT_EQ(calls_.Delete(u"\\removed\\only"), STATUS_SUCCESS);
  EXPECT_EQ(Encrypted().ListingRowsFolderCount(), 3u) << "a file's removal keeps them";
  ASSERT_EQ(calls_.Delete(u"\\removed"), STATUS_SUCCESS);
  EXPECT_EQ(Encrypted().ListingRowsFolderCount(), 2u);

  OpenFileCtx* ctx = calls_.MustOpen(u"\\moved");
  ASSERT_NE(ctx, nullptr);
  std::u16string from = u"\\moved";
  std::u16string to = u"\\renamed";
  ASSERT_EQ(Encrypted().Rename(ctx, from.data(), to.data(), 0), STATUS_SUCCESS);
  calls_.Close(ctx);
  EXPECT_EQ(Encrypted().ListingRowsFolderCount(), 0u);
  EXPECT_EQ(calls_.ListInfo(u"\\renamed\\below").at(u"x").FileSize, 1u);
}

}  // namespace
}  // namespace tsn::test
