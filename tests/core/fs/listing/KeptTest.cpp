// The listings kept between the pages of open folders: compact, counted within the process's
// budget for them, gone once their last page is out or their handle closed, and dropped for room
// (the oldest first) without changing what the pages list.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/file/ChunkCacheLedger.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/listing/Kept.h"
#include "platform/fsp/DirInfoPage.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

constexpr int kKeptEntries = 400;
constexpr ULONG kKeptPage = 8 * 1024;  // about 40 entries of the names below


// One open folder read page by page by hand.
class FolderPages {
 public:
  FolderPages(VaultFsCore& fs, const std::u16string& path) : fs_(fs) {
    EXPECT_EQ(DriverCalls(fs).Open(path, &ctx_, FILE_READ_DATA), STATUS_SUCCESS);
    fileSystem_.UserContext = static_cast<Fsp::FileSystemBase*>(&fs);
  }
  ~FolderPages() { Close(); }
  void Close() {
    if (ctx_ != nullptr) fs_.Close(ctx_);
    ctx_ = nullptr;
  }
  // The next page; false once the end entry came.
  bool Next() {
    std::vector<UINT8> page(kKeptPage);
    ULONG transferred = 0;
    EXPECT_EQ(fs_.Interface()->ReadDirectory(&fileSystem_, ctx_, nullptr,
                                             names.empty() ? nullptr : marker_.data(), page.data(),
                                             kKeptPage, &transferred),
              STATUS_SUCCESS);
    const auto end = sys::ReadDirInfoPage(
        page.data(), transferred, [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) {
          names.emplace_back(name);
          marker_.assign(name);
        });
    return end == sys::DirInfoPageEnd::kMore;
  }
  void ToTheEnd() {
    for (int i = 0; i < 10000 && Next();) ++i;
  }
  std::vector<std::u16string> names;

 private:
  VaultFsCore& fs_;
  OpenFileCtx* ctx_ = nullptr;
  FSP_FILE_SYSTEM fileSystem_{};
  std::u16string marker_;
};

class VaultFsKeptListingsTest : public testing::Test {
 protected:
  void SetUp() override {
    DriverCalls calls(fs_);
    for (int i = 0; i < kKeptEntries; ++i) {
      const std::string number = std::to_string(1000 + i);
      names_.push_back(ToUtf16("a-rather-long-name-" + number));  // 23 units
      OpenFileCtx* ctx = calls.MustCreate(u"\\" + names_.back());
      if (ctx != nullptr) calls.Close(ctx);
    }
  }
  void TearDown() override { SetKeptListingBudget(0); }

  TempDir backing_;
  ListingCountingFs fs_{VaultOptions{backing_.Path(), false, 1ull << 30, u"V"}, kMasterKey};
  std::vector<std::u16string> names_;  // in their listed order
};

TEST_F(VaultFsKeptListingsTest, AListingIsCompactCountedAndGoesWithItsLastPageOrItsHandle) {
  const uint64_t before = KeptListingBytes();
  {
    FolderPages folder(fs_, u"\\");
    ASSERT_TRUE(folder.Next());
    const uint64_t kept = KeptListingBytes() - before;
    EXPECT_GT(kept, 0u) << "the listing is not counted";
    // The driver's records of these entries take 104 bytes and 46 for the name each.
    EXPECT_LT(kept, kKeptEntries * 130u) << "not compact";
    // The chunks leave room for it: a chunk that fits in the budget beside it no longer does.
    EXPECT_TRUE(ChunkCacheNeedsRoom(ChunkCacheBudget() - ChunkCacheHeldBytes() - kept + 1));
    folder.ToTheEnd();
    EXPECT_EQ(KeptListingBytes(), before) << "kept after the last page, the handle still open";
    EXPECT_EQ(folder.names, names_);
  }
  FolderPages closed(fs_, u"\\");
  ASSERT_TRUE(closed.Next());
  EXPECT_GT(KeptListingBytes(), before);
  closed.Close();
  EXPECT_EQ(KeptListingBytes(), before) << "kept after its handle was closed";
}

TEST_F(VaultFsKeptListingsTest, ListingsPastTheBudgetGoOldestFirstAndThePagesStayWhole) {
  FolderPages probe(fs_, u"\\");
  ASSERT_TRUE(probe.Next());
  const uint64_t one = KeptListingBytes();
  probe.Close();

  // Room for one listing: the second handle's listing drops the first's, which lists its folder
  // again for its next page and goes on after its marker.
  SetKeptListingBudget(one + one / 2);
  FolderPages first(fs_, u"\\");
  FolderPages second(fs_, u"\\");
  const int listingsBefore = fs_.listings.load();
  ASSERT_TRUE(first.Next());
  ASSERT_TRUE(second.Next());
  EXPECT_EQ(KeptListingBytes(), one);
  first.ToTheEnd();
  second.ToTheEnd();
  EXPECT_EQ(first.names, names_);
  EXPECT_EQ(second.names, names_);
  EXPECT_EQ(fs_.listings.load() - listingsBefore, 4) << "each listed twice, once for room";
  EXPECT_EQ(KeptListingBytes(), 0u);

  // A listing larger than all of the budget is never kept: each page lists the folder again.
  SetKeptListingBudget(one / 2);
  FolderPages large(fs_, u"\\");
  int pages = 0;
  const int listingsThen = fs_.listings.load();
  while (large.Next()) {
    ++pages;
    EXPECT_EQ(KeptListingBytes(), 0u);
  }
  EXPECT_EQ(large.names, names_);
  EXPECT_EQ(fs_.listings.load() - listingsThen, pages + 1);
}

// Handles paged on threads of their own with room for about two listings: each drops others'
// listings for room while they page, and every handle still lists every entry once, in order.
TEST_F(VaultFsKeptListingsTest, HandlesPagedAtOnceDropEachOthersListingsAndStayWhole) {
  FolderPages probe(fs_, u"\\");
  ASSERT_TRUE(probe.Next());
  const uint64_t one = KeptListingBytes();
  probe.Close();
  SetKeptListingBudget(2 * one + one / 2);
  std::vector<std::vector<std::u16string>> listed(6);
  std::vector<std::thread> threads;
  for (auto& names : listed) {
    threads.emplace_back([this, &names] {
      for (int round = 0; round < 3; ++round) {
        FolderPages folder(fs_, u"\\");
        folder.ToTheEnd();
        if (round == 2) names = folder.names;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& names : listed) EXPECT_EQ(names, names_);
  EXPECT_EQ(KeptListingBytes(), 0u);
}

}  // namespace
}  // namespace tsn::test
