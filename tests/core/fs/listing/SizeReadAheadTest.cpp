// Sizes read ahead of a walk of the tree: the folders below a folder listed for the first time,
// at every depth, have their files' sizes probed in the background, a bounded lead ahead of the
// listings. A listing of such a folder then reads no header, and shows for every kind
// of backing file, damaged and torn ones included, the size its header and length give, as a
// listing that reads each header itself does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "core/fs/listing/SizeReadAhead.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using std::chrono::milliseconds;
using sys::JoinPath;

constexpr milliseconds kBound{20000};

class VaultFsSizeReadAheadTest : public VaultFsFixture {
 protected:
  static std::map<std::u16string, FSP_FSCTL_FILE_INFO> List(VaultFsCore& fs,
                                                             const std::u16string& path,
                                                             bool* openedFiles = nullptr) {
    ScopedFileFaults faults;
    return DriverCalls(fs).ListInfo(path, openedFiles);
  }

  // An encrypted file of `length` pattern bytes.
  std::u16string Made(const std::u16string& folder, const std::u16string& name, size_t length) {
    return MakeEncryptedFile(folder, name, PatternBytes(length, length));
  }
};

bool SetLength(const std::u16string& path, uint64_t length) {
  auto file = sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll,
                              sys::Disposition::kOpenExisting);
  return file && file->SetEndOfFile(length);
}

// The size a listing that reads the header itself gives a closed file: the probe's, 0 where the
// header and length make no vault file.
uint64_t HeaderSize(const std::u16string& backing) {
  uint64_t size = 0;
  return ProbePlainSize(backing, size) ? size : 0;
}

TEST_F(VaultFsSizeReadAheadTest, FilesReadAheadShowTheSizesTheirHeadersGive) {
#ifdef _WIN32
  GTEST_SKIP() << "listings read no sizes ahead on Windows";
#endif
  const std::u16string top = MakeEncryptedFolder(Root(), u"top");
  const std::u16string sub = MakeEncryptedFolder(top, u"sub");
  const std::u16string other = MakeEncryptedFolder(top, u"other");
  const std::u16string outer = MakeEncryptedFolder(Root(), u"outer");  // folders only
  const std::u16string inner = MakeEncryptedFolder(outer, u"inner");
  Made(inner, u"a.c", 700);
  Made(inner, u"b.c", 1 << 20);

  // Backing files of every kind a listing meets, each with what is done to it on disk.
  const struct Case {
    const char16_t* name;
    size_t length;  // of the plain content written first
    void (*damage)(const std::u16string& backing);
  } cases[] = {
      {u"whole.c", 5000, nullptr},
      {u"empty.c", 0, nullptr},
      {u"twoChunks.bin", kVaultChunkSize + 1, nullptr},
      {u"headless.c", 0,  // shorter than a header: no vault file
       [](const std::u16string& b) { ASSERT_TRUE(WriteFileBytes(b, std::string(100, 'h'))); }},
      {u"foreign.c", 0,  // a file of another program under a vault name
       [](const std::u16string& b) { ASSERT_TRUE(WriteFileBytes(b, std::string(3000, 'f'))); }},
      {u"unmarked.c", 3000,  // its header's mark wiped
       [](const std::u16string& b) { ASSERT_TRUE(PatchFileBytes(b, kHdrMagic, "\0\0\0\0")); }},
      {u"slotless.c", 3000,  // ends in a slot without plain bytes
       [](const std::u16string& b) { ASSERT_TRUE(SetLength(b, kVaultHeaderSize + kV2SlotOverhead)); }},
      {u"torn.c", 3000,  // cut inside its last slot, as by a write that did not end
       [](const std::u16string& b) {
         ASSERT_TRUE(SetLength(b, kVaultHeaderSize + kV2SlotOverhead + 1000));
       }},
      {u"smallChunks.c", 3000,  // a header that tells chunks of 1000 bytes
       [](const std::u16string& b) {
         ASSERT_TRUE(PatchFileBytes(b, kHdrChunkSize, std::string("\xe8\x03\0\0", 4)));
       }},
      {u"legacy.c", 0,  // version 1: slots of another overhead
       [](const std::u16string& b) {
         ASSERT_TRUE(WriteV1VaultFile(b, kMasterKey, PatternBytes(5000, 1), 1000));
       }},
  };
  std::map<std::u16string, std::u16string> backing;  // by plain name
  for (const Case& c : cases) {
    backing[c.name] = Made(sub, c.name, c.length);
    if (c.damage != nullptr) c.damage(backing[c.name]);
  }
  // A file being written through another handle: its open record tells its size.
  DriverCalls calls(Encrypted());
  OpenFileCtx* written = calls.MustOpen(u"\\top\\sub\\twoChunks.bin");
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(calls.Write(written, kVaultChunkSize + 1, std::string(4000, 'w')), STATUS_SUCCESS);
  const uint64_t writtenSize = calls.Info(written).FileSize;
  ASSERT_EQ(writtenSize, kVaultChunkSize + 4001);
  const std::u16string changed = Made(other, u"changed.c", 2000);

  // The first listings after the mount read the sizes below them ahead.
  List(Encrypted(), u"\\");
  List(Encrypted(), u"\\top");
  ASSERT_TRUE(Encrypted().WaitForSizeReadAhead(kBound));
  ASSERT_TRUE(WriteEncrypted(changed, std::string(6000, 'n')));  // after it was read ahead

  bool opens = true;
  const auto listed = List(Encrypted(), u"\\top\\sub", &opens);
  EXPECT_FALSE(opens) << "a header read ahead was read again";
  // A listing that reads every header itself, in a file system that read nothing ahead.
  VaultFsCore reference(VaultOptions{Root(), false, 1ull << 30, u"Vault"}, kMasterKey);
  const auto direct = List(reference, u"\\top\\sub");
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    ASSERT_TRUE(listed.contains(c.name));
    const FSP_FSCTL_FILE_INFO& info = listed.at(c.name);
    if (std::u16string_view(c.name) == u"twoChunks.bin") {
      EXPECT_EQ(info.FileSize, writtenSize);
      continue;
    }
    EXPECT_EQ(info.FileSize, HeaderSize(backing[c.name]));
    EXPECT_EQ(info.FileSize, direct.at(c.name).FileSize);
    EXPECT_EQ(info.AllocationSize, direct.at(c.name).AllocationSize);  // du counts these
  }
  calls.Close(written);

  // A file changed after its size was read ahead shows its new size.
  EXPECT_EQ(List(Encrypted(), u"\\top\\other").at(u"changed.c").FileSize, 6000u);
  // Below a folder of folders, the sizes of the folders in it are read ahead as well.
  const auto deep = List(Encrypted(), u"\\outer\\inner", &opens);
  EXPECT_FALSE(opens);
  EXPECT_EQ(deep.at(u"b.c").FileSize, 1u << 20);
}

TEST_F(VaultFsSizeReadAheadTest, AWalkFindsSizesReadAheadAtEveryDepthAndNewOnesWhereItChanged) {
#ifdef _WIN32
  GTEST_SKIP() << "listings read no sizes ahead on Windows";
#endif
  // A chain of folders four deep, each holding a file.
  std::vector<std::u16string> backing{Root()};
  std::u16string mounted;
  std::vector<std::u16string> walk;  // the folders as a walk lists them
  for (int depth = 1; depth <= 4; ++depth) {
    const std::u16string name = u"d" + ToUtf16(std::to_string(depth));
    backing.push_back(MakeEncryptedFolder(backing.back(), name));
    Made(backing.back(), u"f.c", 1000 * depth);
    mounted += u"\\" + name;
    walk.push_back(mounted);
  }
  Made(backing[4], u"g.c", 500);

  List(Encrypted(), u"\\");
  ASSERT_TRUE(Encrypted().WaitForSizeReadAhead(kBound));
  // Three deep below the folder listed, and no walk through the folders between: read ahead.
  bool opens = true;
  EXPECT_EQ(List(Encrypted(), walk[2], &opens).at(u"f.c").FileSize, 3000u);
  EXPECT_FALSE(opens) << "a header read ahead was read again";
  // Changed after they were read ahead: a file written through the drive, and the deepest
  // folder replaced on disk by another one under the same name, its file of another size.
  DriverCalls calls(Encrypted());
  OpenFileCtx* written = calls.MustOpen(walk[1] + u"\\f.c");
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(calls.Write(written, 3000, std::string(2000, 'w')), STATUS_SUCCESS);
  calls.Close(written);
  std::filesystem::rename(std::filesystem::path(backing[4]),
                          std::filesystem::path(JoinPath(outside_.Path(), u"old")));
  Made(MakeEncryptedFolder(backing[3], u"d4"), u"f.c", 7000);

  EXPECT_EQ(List(Encrypted(), walk[0], &opens).at(u"f.c").FileSize, 1000u);
  EXPECT_FALSE(opens);
  EXPECT_EQ(List(Encrypted(), walk[1]).at(u"f.c").FileSize, 5000u);
  const auto replaced = List(Encrypted(), walk[3]);
  EXPECT_EQ(replaced.at(u"f.c").FileSize, 7000u);
  EXPECT_FALSE(replaced.contains(u"g.c"));
}

// The order and the reach of the read-ahead, with a probe that notes what it is given.
class SizeReadAheadQueue : public testing::Test {
 protected:
  // The folders in each folder, and the files probed in it (none where not said).
  std::map<std::u16string, std::vector<std::u16string>> tree_;
  std::map<std::u16string, size_t> files_;
  std::mutex lock_;
  std::vector<std::u16string> probed_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::u16string holdAt_;  // a folder whose probe tells entered_, then waits for release_
  bool holdUntilStop_ = false;  // ... or, with this, until the read-ahead tells it to stop
  std::atomic<bool> sawStop_{false};
  std::promise<void> entered_;

  SizeReadAhead readAhead_{[this](std::span<const std::u16string> folders,
                                  std::span<SizeReadAhead::Found> found,
                                  const std::atomic<bool>& stopping) {
    for (size_t i = 0; i < folders.size(); ++i) {
      if (folders[i] == holdAt_) {
        entered_.set_value();
        if (holdUntilStop_) {
          const auto deadline = std::chrono::steady_clock::now() + kBound;
          while (!stopping && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
          }
          sawStop_ = stopping.load();
          return;  // gives up the rest, as a probe told to stop does
        }
        (void)released_.wait_for(kBound);
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        probed_.push_back(folders[i]);
      }
      if (tree_.contains(folders[i])) found[i].folders = tree_.at(folders[i]);
      if (files_.contains(folders[i])) found[i].files = files_.at(folders[i]);
    }
  }};

  std::vector<std::u16string> Probed() {
    std::lock_guard<std::mutex> guard(lock_);
    return probed_;
  }
  // The folders "name0" .. "name<count - 1>".
  static std::vector<std::u16string> Numbered(const std::u16string& name, size_t count) {
    std::vector<std::u16string> folders;
    for (size_t i = 0; i < count; ++i) folders.push_back(name + ToUtf16(std::to_string(i)));
    return folders;
  }
};

TEST_F(SizeReadAheadQueue, FollowsTheTreeToEveryDepthDepthFirstAndProbesEachFolderOnce) {
  tree_[u"a"] = {u"a/x", u"a/y"};
  tree_[u"a/x"] = {u"a/x/z"};
  tree_[u"a/x/z"] = {u"a/x/z/w"};
  files_[u"a"] = files_[u"a/x"] = 3;  // files or not, a folder's folders are followed
  readAhead_.Add({u"a", u"b"});
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  // "a" goes alone; then the folders found, each folder's before the ones waiting since.
  EXPECT_EQ(Probed(), (std::vector<std::u16string>{u"a", u"a/x", u"a/y", u"a/x/z", u"b",
                                                   u"a/x/z/w"}));
  // Folders probed lately are not probed again; a new one is.
  readAhead_.Add({u"b", u"c"});
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  EXPECT_EQ(Probed().back(), u"c");
  EXPECT_EQ(Probed().size(), 7u);
  // After a stop (the end of a mount) everything is read ahead again.
  readAhead_.Stop();
  readAhead_.Add({u"b"});
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  EXPECT_EQ(Probed().size(), 8u);
}

TEST_F(SizeReadAheadQueue, AListingTakesItsFolderOutOrWaitsForItsProbe) {
  holdAt_ = u"first";
  readAhead_.Add({u"first", u"second", u"third"});
  ASSERT_EQ(entered_.get_future().wait_for(kBound), std::future_status::ready);
  // "first" went alone and is held; "third" still waits, and its own listing takes it out.
  readAhead_.Drop(u"third");
  auto dropped = std::async(std::launch::async, [&] { readAhead_.Drop(u"first"); });
  EXPECT_EQ(dropped.wait_for(milliseconds(50)), std::future_status::timeout);
  // Meanwhile the walk lists a folder: its folders go before those that waited.
  readAhead_.Add({u"listed/1", u"listed/2"});
  release_.set_value();
  ASSERT_EQ(dropped.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(Probed().front(), u"first");  // probed before its listing went on
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  EXPECT_EQ(Probed(),
            (std::vector<std::u16string>{u"first", u"listed/1", u"listed/2", u"second"}));
}

TEST_F(SizeReadAheadQueue, ProbesNoFurtherAheadOfTheListingsThanItsLead) {
  constexpr size_t kFolders = SizeReadAhead::kMostFoldersAhead;
  // A folder of many folders listed, and no walk after it: a lead's worth is probed.
  tree_[u"wide"] = Numbered(u"wide/", 3 * kFolders);
  readAhead_.Add({u"wide"});
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  ASSERT_EQ(Probed().size(), kFolders);
  // Each folder the walk lists of those probed makes room for one more.
  readAhead_.Drop(u"wide/1");
  readAhead_.Drop(u"wide/2");
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  EXPECT_EQ(Probed().size(), kFolders + 2);
  // A listing where the probing has not been (the walk went elsewhere) starts a new lead.
  readAhead_.Drop(u"elsewhere");
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  EXPECT_EQ(Probed().size(), 2 * kFolders + 2);

  // The files probed bound it as well: folders of 1000 files each, after a stop.
  readAhead_.Stop();
  probed_.clear();
  const std::vector<std::u16string> full = Numbered(u"full", 100);
  for (const std::u16string& folder : full) files_[folder] = 1000;
  readAhead_.Add(full);
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  const size_t files = 1000 * Probed().size();
  EXPECT_GE(files, SizeReadAhead::kMostFilesAhead);  // at most one group of folders beyond
  EXPECT_LT(files, SizeReadAhead::kMostFilesAhead + 1000 * SizeReadAhead::kFoldersTogether);
}

TEST_F(SizeReadAheadQueue, AStopHasTheProbeUnderWayGiveUpAndProbesNothingAfter) {
  holdAt_ = u"first";
  holdUntilStop_ = true;
  tree_[u"first"] = {u"first/below"};
  readAhead_.Add({u"first", u"second"});
  ASSERT_EQ(entered_.get_future().wait_for(kBound), std::future_status::ready);
  readAhead_.Stop();  // returns once the probe under way gave up
  EXPECT_TRUE(sawStop_);
  EXPECT_TRUE(Probed().empty());
  // The next mount reads ahead again.
  holdAt_.clear();
  readAhead_.Add({u"third"});
  ASSERT_TRUE(readAhead_.WaitIdle(kBound));
  EXPECT_EQ(Probed(), (std::vector<std::u16string>{u"third"}));
}

}  // namespace
}  // namespace tsn::test
