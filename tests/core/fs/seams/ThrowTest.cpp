// A throw (no memory, a thread that cannot start) at each step of the sequences that must not be
// left half done: a last close, the first disk sync, a rename that replaces its target. The
// thunks turn it into a status; what follows still works, and nothing waits forever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "core/fs/VaultFsCore.h"
#include "core/fs/seams/Throw.h"
#include "platform/Directory.h"
#include "platform/TestSeam.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using namespace std::chrono_literals;

class VaultFsThrowTest : public VaultFsFixture {
 protected:
  void SetUp() override {
    VaultFsFixture::SetUp();
    fileSystem_.UserContext = static_cast<Fsp::FileSystemBase*>(fs_.get());
  }
  void TearDown() override { sys::ResetTestFaults(); }

  const FSP_FILE_SYSTEM_INTERFACE& Table() { return *fs_->Interface(); }

  // Runs `call` on its own thread; fails the test instead of waiting forever.
  template <class Call>
  static void Bounded(const char* what, Call&& call) {
    auto done = std::async(std::launch::async, std::forward<Call>(call));
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << what << " never ended";
    done.get();
  }

  std::string Content(const std::u16string& path) {
    DriverCalls calls(*fs_);
    OpenFileCtx* ctx = nullptr;
    if (calls.Open(path, &ctx, FILE_READ_DATA) != STATUS_SUCCESS) return "<gone>";
    const std::string data = calls.Read(ctx, 0, 100);
    calls.Close(ctx);
    return data;
  }

  void Make(const std::u16string& path, const std::string& data) {
    DriverCalls calls(*fs_);
    OpenFileCtx* ctx = calls.MustCreate(path);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(calls.Write(ctx, 0, data), STATUS_SUCCESS);
    calls.Close(ctx);
  }

  // No name the rename sets aside is left in the backing folder.
  void ExpectNothingAside() {
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(root_.Path());
    ASSERT_TRUE(listing);
    sys::FolderEntry entry;
    while (listing->Next(entry)) {
      EXPECT_EQ(entry.name.find(u".replaced-"), std::u16string::npos) << ToUtf8(entry.name);
    }
  }

  TempDir root_;
  std::unique_ptr<VaultFsCore> fs_ =
      std::make_unique<VaultFsCore>(VaultOptions{root_.Path(), false, 1ull << 30, u"V"}, kMasterKey);
  FSP_FILE_SYSTEM fileSystem_{};
};

TEST_F(VaultFsThrowTest, ALastCloseCutShortWritesBackAndLetsTheNextOpenIn) {
  DriverCalls calls(*fs_);
  OpenFileCtx* ctx = calls.MustCreate(u"\\f");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls.Write(ctx, 0, "cached data"), STATUS_SUCCESS);
  ThrowFaultHooks()[ThrowPoint::kLastClose].Arm(1);
  Table().Close(&fileSystem_, ctx);
  EXPECT_FALSE(ThrowFaultHooks()[ThrowPoint::kLastClose].Armed()) << "the close met the point";
  EXPECT_EQ(fs_->OpenContextCount(), 0u);
  Bounded("an open after the close", [&] { EXPECT_EQ(Content(u"\\f"), "cached data"); });
}

TEST_F(VaultFsThrowTest, ASyncerThatCannotStartLeavesNoWaitBehind) {
  ThrowFaultHooks()[ThrowPoint::kSyncerStart].Arm(1);
  Make(u"\\f", "synced in place");
  EXPECT_FALSE(ThrowFaultHooks()[ThrowPoint::kSyncerStart].Armed());
  Bounded("a flush of the volume", [&] {
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(fs_->Flush(nullptr, &info), STATUS_SUCCESS);
  });
  Make(u"\\g", "the thread starts now");
  Bounded("the end of the mount", [&] { fs_->Teardown(nullptr); });
  EXPECT_EQ(Content(u"\\f"), "synced in place");
}

// A rename cut short by a throw moves nothing, whether the throw comes before the move or once
// the entry has moved (the move is undone). The open record of the file stays with it: a file
// made at the old name afterwards, while the first is still open, never writes into it.
TEST_F(VaultFsThrowTest, ARenameCutShortLeavesNoTargetAsideAndTheRecordWithItsFile) {
  const std::u16string longName = u"\\" + LongPlainName(u'l');
  const struct {
    ThrowPoint point;
    const char* what;
    std::u16string to;
  } cases[] = {
      {ThrowPoint::kRenameMove, "before the move", u"\\B"},
      {ThrowPoint::kRenameTable, "as the table update is made ready", u"\\B"},
      {ThrowPoint::kRenameMeta, "as the new shell's meta file is written", longName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Make(u"\\a", "source");
    Make(u"\\b", "target");  // replaced under another letter case: set aside first
    DriverCalls calls(*fs_);
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(calls.Open(u"\\a", &ctx, FILE_READ_DATA | FILE_WRITE_DATA | FILE_DELETE_ACCESS), STATUS_SUCCESS);
    ThrowFaultHooks()[c.point].Arm(1);
    std::u16string from = u"\\a";
    std::u16string to = c.to;
    EXPECT_EQ(Table().Rename(&fileSystem_, ctx, from.data(), to.data(), 1),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(ThrowFaultHooks()[c.point].Armed()) << "the rename met the point";
    // Whatever now answers to the old name, with the first file still open.
    OpenFileCtx* again = nullptr;
    if (calls.Create(u"\\a", &again) != STATUS_SUCCESS) {
      ASSERT_EQ(calls.Open(u"\\a", &again), STATUS_SUCCESS);
    }
    EXPECT_EQ(calls.Write(again, 0, "written at the old name"), STATUS_SUCCESS);
    calls.Close(again);
    calls.Close(ctx);
    EXPECT_EQ(Content(u"\\a"), "written at the old name");
    EXPECT_EQ(Content(u"\\B"), "target");
    EXPECT_EQ(Content(longName), "<gone>");
    ExpectNothingAside();
    for (const char16_t* left : {u"\\a", u"\\b"}) (void)calls.Delete(left);
  }
}

}  // namespace
}  // namespace tsn::test
