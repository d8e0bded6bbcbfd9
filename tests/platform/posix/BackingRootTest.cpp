// Calls below a held backing folder reach their entries beneath its descriptor and never through
// a link at any level, with openat2 and with the walk of single opens that stands in for it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Directory.h"
#include "platform/EntryChange.h"
#include "platform/EntryKind.h"
#include "platform/File.h"
#include "platform/ReadOnlyFile.h"
#include "platform/WinError.h"
#include "tests/support/OutsideTree.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

using test::TempDir;

constexpr uint64_t kSomeTime = 133000000000000000ull;  // a FILETIME in 2022

// This reads at most 64 bytes. The marker strings tell an open failure and a read failure apart
// from file content.
std::string ReadAll(const std::u16string& path) {
  std::optional<File> file = File::Open(path, kAccessRead, kShareAll, Disposition::kOpenExisting);
  if (!file) return "<unopened>";
  std::string data(64, '\0');
  size_t done = 0;
  if (!file->ReadAt(0, data.data(), data.size(), &done)) return "<unread>";
  data.resize(done);
  return data;
}

// New test folders get mode 0700.
bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

// A held backing folder with a real folder "real/d" in it and links to an outside copy of it,
// at the top ("link") and one level down ("real/deep"); both modes of the walk.
class BackingRootTest : public testing::TestWithParam<bool> {
 protected:
  // walkBeneath is set from the test parameter before the tree is built, so every call in the test
  // uses that mode. Inside the held folder, real/d/f holds "inside". Outside, d/f and d/g hold
  // "OUTSIDE" and e is an empty folder. The BackingRoot is made only after the tree exists.
  void SetUp() override {
    faults_->walkBeneath = GetParam();
    const std::string in = root_.Native(), out = outside_.Native();
    for (const std::string& folder : {in + "/real", in + "/real/d", out + "/d", out + "/e"}) {
      ASSERT_TRUE(MakeFolder(folder)) << folder;
    }
    ASSERT_TRUE(test::WriteFileBytes(root_.Child(u"real/d/f"), "inside"));
    ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"d/f"), "OUTSIDE"));
    ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"d/g"), "OUTSIDE"));
    ASSERT_EQ(::symlink(out.c_str(), (in + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(out.c_str(), (in + "/real/deep").c_str()), 0);
    held_ = std::make_unique<BackingRoot>(root_.Path());
    ASSERT_TRUE(held_->IsHeld());
  }

  // Members are destroyed in reverse order, so held_ goes first, then the two temporary folders,
  // and the fault setting last. This keeps the fault setting in force for as long as the
  // BackingRoot exists.
  test::ScopedFileFaults faults_;
  TempDir root_;
  TempDir outside_;
  std::unique_ptr<BackingRoot> held_;
};

TEST_P(BackingRootTest, EveryCallRefusesALinkOnTheWay) {
  // This snapshot is compared at the end to show that no call changed anything outside.
  const test::OutsideTree before = test::ReadOutsideTree(outside_.Path());
  // Both routes are tried: a link directly under the held folder, and one a level down inside a
  // real folder.
  for (const std::u16string via : {u"link", u"real/deep"}) {
    // at builds paths that pass through the current link before reaching the outside copy.
    const auto at = [&](const std::u16string& rest) { return root_.Child(via + u"/" + rest); };
    // RemoveFileHeld hands its open file to held.
    File held;
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"open", [&] { return File::Open(at(u"d/f"), kAccessRead, kShareAll, Disposition::kOpenExisting).has_value(); }},
        {"create", [&] { return File::Open(at(u"d/new"), kAccessReadWrite, kShareAll, Disposition::kCreateNew).has_value(); }},
        {"truncate", [&] { return File::Open(at(u"d/g"), kAccessReadWrite, kShareAll, Disposition::kCreateAlways).has_value(); }},
        {"info", [&] { return GetEntryInfo(at(u"d/f")).has_value(); }},
        {"info of a folder", [&] { return GetEntryInfo(at(u"d")).has_value(); }},
        {"info of a folder and an entry", [&] {
           std::optional<EntryInfo> entry;
           uint32_t entryError = 0;
           // This counts as reaching outside if either the folder's or the entry's information was
           // returned.
           return GetFolderAndEntryInfo(at(u"d"), u"f", entry, entryError).has_value() || entry;
         }},
        {"make folder", [&] { return CreateFolder(at(u"d/new")); }},
        {"remove folder", [&] { return RemoveFolder(at(u"e")); }},
        {"remove file", [&] { return RemoveFile(at(u"d/g")); }},
        {"remove file held", [&] { return RemoveFileHeld(at(u"d/g"), held); }},
        {"move out", [&] { return MoveEntry(at(u"d/g"), root_.Child(u"real/g"), 0); }},
        {"move in", [&] { return MoveEntry(root_.Child(u"real/d/f"), at(u"d/f2"), kMoveReplaceExisting | kMoveWriteThrough); }},
        {"move over", [&] { return MoveEntry(root_.Child(u"real/d/f"), at(u"d/g"), kMoveReplaceExisting); }},
        {"list", [&] { return FolderListing::Open(at(u"d")).has_value(); }},
        {"list following links", [&] { return FolderListing::Open(at(u"d"), true).has_value(); }},
        {"set times", [&] { return SetEntryTimes(at(u"d/f"), false, 0, kSomeTime, kSomeTime); }},
        {"set attributes", [&] { return SetEntryAttributes(at(u"d/f"), kAttrReadOnly); }},
        {"read whole", [&] { return ReadOnlyFile::Open(at(u"d/f")).has_value(); }},
        {"kind", [&] { return QueryEntryKind(at(u"d/f")) != EntryKind::kMissing; }},
        {"kind following links", [&] { return QueryEntryKind(at(u"d/f"), true) != EntryKind::kMissing; }},
    };
    // Every call must fail with kErrCantResolveFilename, the same error the file service gives for
    // a link.
    for (const auto& [name, call] : calls) {
      EXPECT_FALSE(call()) << name << " via " << ToUtf8(via);
      EXPECT_EQ(LastWinError(), kErrCantResolveFilename) << name << " via " << ToUtf8(via);
    }
    // The link itself, as the last name, is reported as a link and never entered.
    const std::optional<EntryInfo> link = GetEntryInfo(root_.Child(via));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isLink);
    // Even with link following asked for, the link is not listed as a folder.
    EXPECT_FALSE(FolderListing::Open(root_.Child(via), true));
  }
  EXPECT_EQ(test::ReadOutsideTree(outside_.Path()), before);
  // Because "move in" and "move over" failed, the inside file is still in place with its content.
  EXPECT_EQ(ReadAll(root_.Child(u"real/d/f")), "inside");
}

TEST_P(BackingRootTest, CallsBelowTheHeldFolderWork) {
  const std::u16string file = root_.Child(u"real/d/n");
  std::optional<File> made = File::Open(file, kAccessReadWrite, kShareAll, Disposition::kCreateNew);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->WriteAt(0, "new", 3));
  ASSERT_TRUE(made->SetTimes(0, kSomeTime, kSomeTime));
  made->Close();
  std::optional<EntryInfo> info = GetEntryInfo(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 3u);
  EXPECT_EQ(info->lastWriteTime, kSomeTime);
  // A file created below the held folder reports a non-zero file id.
  EXPECT_NE(info->fileId, 0u);

  ASSERT_TRUE(CreateFolder(root_.Child(u"real/x")));
  ASSERT_TRUE(MoveEntry(file, root_.Child(u"real/x/m"), kMoveWriteThrough));
  // A move without kMoveReplaceExisting onto an existing name must fail with kErrFileExists.
  ASSERT_TRUE(MoveEntry(root_.Child(u"real/d/f"), root_.Child(u"real/x/m"), 0) == false);
  EXPECT_EQ(LastWinError(), kErrFileExists);
  ASSERT_TRUE(SetEntryTimes(root_.Child(u"real/x/m"), false, 0, 0, kSomeTime + 10));
  ASSERT_TRUE(SetEntryAttributes(root_.Child(u"real/x/m"), kAttrReadOnly));
  info = GetEntryInfo(root_.Child(u"real/x/m"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->lastWriteTime, kSomeTime + 10);
  EXPECT_NE(info->attributes & kAttrReadOnly, 0u);

  // A folder and an entry of it in one reach: what each read of its own tells, a link as the
  // entry told as a link, a missing entry told as missing, a link as the folder never entered.
  std::optional<EntryInfo> read;
  uint32_t readError = kErrSuccess;
  std::optional<EntryInfo> folder = GetFolderAndEntryInfo(root_.Child(u"real/x"), u"m", read, readError);
  ASSERT_TRUE(folder && read);
  // The folder's information from the combined call matches a separate read of the same folder.
  EXPECT_EQ(folder->fileId, GetEntryInfo(root_.Child(u"real/x"))->fileId);
  EXPECT_EQ(read->fileId, info->fileId);
  EXPECT_EQ(read->lastWriteTime, kSomeTime + 10);
  // The folder part succeeds even when the entry is a link, and the entry is reported with isLink
  // set.
  ASSERT_TRUE(GetFolderAndEntryInfo(root_.Child(u"real"), u"deep", read, readError));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isLink);
  // A missing entry still returns the folder, with no entry and readError set to kErrFileNotFound.
  ASSERT_TRUE(GetFolderAndEntryInfo(root_.Child(u"real"), u"none", read, readError));
  EXPECT_FALSE(read);
  EXPECT_EQ(readError, kErrFileNotFound);
  // When the folder itself is a link, the call fails and no entry is reported.
  EXPECT_FALSE(GetFolderAndEntryInfo(root_.Child(u"real/deep"), u"f", read, readError));
  EXPECT_FALSE(read);

  std::optional<FolderListing> listing = FolderListing::Open(root_.Child(u"real/x"));
  ASSERT_TRUE(listing);
  FolderEntry entry;
  // The listing gives only the single entry "m".
  ASSERT_TRUE(listing->Next(entry));
  EXPECT_EQ(entry.name, u"m");
  EXPECT_FALSE(listing->Next(entry));

  File held;
  // After the removal, the file is still open through held, and its folder can then be removed.
  ASSERT_TRUE(RemoveFileHeld(root_.Child(u"real/x/m"), held));
  EXPECT_TRUE(held.IsOpen());
  EXPECT_TRUE(RemoveFolder(root_.Child(u"real/x")));
  EXPECT_FALSE(GetEntryInfo(root_.Child(u"real/x")));
  EXPECT_EQ(LastWinError(), kErrFileNotFound);

  // The held folder itself: its information, its listing and its times.
  ASSERT_TRUE(GetEntryInfo(root_.Path()));
  // The held folder's path with a trailing slash is still accepted for a listing.
  EXPECT_TRUE(FolderListing::Open(root_.Path() + u"/"));
  EXPECT_TRUE(SetEntryTimes(root_.Path(), true, 0, 0, kSomeTime));
  EXPECT_EQ(GetEntryInfo(root_.Path())->lastWriteTime, kSomeTime);
  // A path that climbs out is never walked.
  EXPECT_FALSE(GetEntryInfo(root_.Child(u"real/../real/d/f")));
  EXPECT_EQ(LastWinError(), kErrInvalidParameter);
  // A path outside the held folder is used as it stands, on either side of a move.
  ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"in"), "moved in"));
  // The source lies outside the held folder and is used as given, while the destination is reached
  // beneath it.
  EXPECT_TRUE(MoveEntry(outside_.Child(u"in"), root_.Child(u"real/d/in"), kMoveWriteThrough));
  EXPECT_EQ(ReadAll(root_.Child(u"real/d/in")), "moved in");
}

// The held folder is renamed aside and a link to the outside folder is put at its old path. Calls
// made through the old path must still reach the renamed folder, so the held descriptor is what
// they use. The new folder must appear under ".moved" and not outside. The last two steps restore
// the folder so that TempDir finds it where it expects.
TEST_P(BackingRootTest, TheFolderOpenedIsTheOneReachedWhereverItsPathLeadsLater) {
  const std::string in = root_.Native();
  ASSERT_EQ(::rename(in.c_str(), (in + ".moved").c_str()), 0);
  ASSERT_EQ(::symlink(outside_.Native().c_str(), in.c_str()), 0);
  EXPECT_EQ(ReadAll(root_.Child(u"real/d/f")), "inside");
  EXPECT_TRUE(CreateFolder(root_.Child(u"made")));
  struct stat st {};
  EXPECT_EQ(::stat((in + ".moved/made").c_str(), &st), 0);
  // lstat is used so that even a link named "made" outside would count as an entry there.
  EXPECT_NE(::lstat((outside_.Native() + "/made").c_str(), &st), 0);
  ASSERT_EQ(::unlink(in.c_str()), 0);
  ASSERT_EQ(::rename((in + ".moved").c_str(), in.c_str()), 0);
}

// A helper thread swaps a folder of the held one with a link to an outside copy of it and back,
// over and over, while every call runs below it: none of them reaches the copy.
TEST_P(BackingRootTest, SwappingAFolderForALinkNeverLeadsOutside) {
  const std::string in = root_.Native(), out = outside_.Native();
  ASSERT_TRUE(MakeFolder(in + "/top") && MakeFolder(in + "/top/sub"));
  ASSERT_TRUE(MakeFolder(out + "/top") && MakeFolder(out + "/top/sub"));
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"top/sub/") + ToUtf16(name), "OUTSIDE"));
  }
  ASSERT_TRUE(test::WriteFileBytes(root_.Child(u"top/sub/a"), "inside"));
  // "swap" is a link to the outside "top", whose "sub" holds a, b and c. Inside, only "a" exists.
  ASSERT_EQ(::symlink((out + "/top").c_str(), (in + "/swap").c_str()), 0);
  const test::OutsideTree before = test::ReadOutsideTree(outside_.Path());

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      // RENAME_EXCHANGE swaps the two names in one step, so "top" inside is always either the real
      // folder or the link to the outside copy.
      if (::renameat2(AT_FDCWD, (in + "/top").c_str(), AT_FDCWD, (in + "/swap").c_str(),
                      RENAME_EXCHANGE) == 0) {
        // Swaps are counted so that the test can show that some actually happened.
        ++swaps;
      }
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int round = 0;
  std::vector<std::string> problems;
  // The loop runs for two seconds, or stops early once ten problems are found.
  while (std::chrono::steady_clock::now() < until && problems.size() < 10) {
    // n cycles through 0 to 3, so the names of made files and folders repeat.
    const std::u16string n = ToUtf16(std::to_string(round++ % 4));
    const std::u16string made = root_.Child(u"top/sub/n" + n);
    if (std::optional<File> file = File::Open(made, kAccessReadWrite, kShareAll, Disposition::kOpenAlways)) {
      (void)file->WriteAt(0, "inside", 6);
      (void)file->SetTimes(0, kSomeTime, kSomeTime);
    }
    for (const char* name : {"a", "b", "c"}) {
      const std::string data = ReadAll(root_.Child(u"top/sub/") + ToUtf16(name));
      // "OUTSIDE" exists only in the outside copy, so reading it means a call reached through the
      // link.
      if (data == "OUTSIDE") problems.push_back(std::string("read outside ") + name);
    }
    if (std::optional<FolderListing> listing = FolderListing::Open(root_.Child(u"top/sub"))) {
      FolderEntry entry;
      while (listing->Next(entry)) {
        // Only the outside copy has b and c, so listing either means the listing went outside.
        if (entry.name == u"b" || entry.name == u"c") problems.push_back("listed outside");
      }
    }
    (void)SetEntryTimes(root_.Child(u"top/sub/b"), false, 0, kSomeTime, kSomeTime);
    (void)SetEntryAttributes(root_.Child(u"top/sub/c"), kAttrReadOnly);
    (void)MoveEntry(root_.Child(u"top/sub/b"), root_.Child(u"top/sub/moved"), kMoveReplaceExisting);
    (void)MoveEntry(made, root_.Child(u"top/sub/m" + n), kMoveReplaceExisting);
    (void)RemoveFile(root_.Child(u"top/sub/c"));
    (void)RemoveFile(root_.Child(u"top/sub/m" + n));
    (void)CreateFolder(root_.Child(u"top/sub/f" + n));
    (void)RemoveFolder(root_.Child(u"top/sub/f" + n));
    (void)GetEntryInfo(root_.Child(u"top/sub/a"));
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  // The message is streamed only when the expectation fails, so front() is never reached on an
  // empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(test::ReadOutsideTree(outside_.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, BackingRootTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           // A true parameter runs the walk of single opens and is named "Walk".
                           // False uses openat2 and is named "Openat2".
                           return param.param ? std::string("Walk") : std::string("Openat2");
                         });

}  // namespace
}  // namespace tsn::sys
