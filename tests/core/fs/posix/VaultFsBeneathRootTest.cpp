// The drive reaches its backing entries beneath the backing folder and never through a link at
// any level: a helper thread swaps a backing folder (one above a remembered folder too) with a
// link to an outside copy and back while files are made, read, renamed, deleted, closed with
// their times set and listed through the file system; nothing outside is read or changed.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/fsp/DirInfoPage.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/OutsideTree.h"
#include "tests/support/ScopedFileFaults.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

// Passthrough or encrypted, with openat2 or with the walk of single opens.
struct Mode {
  bool passthrough;
  bool walk;
};

class VaultFsBeneathRootTest : public VaultFsFixture, public testing::WithParamInterface<Mode> {
 protected:
  VaultFsCore& Fs() { return GetParam().passthrough ? Passthrough() : Encrypted(); }
  std::u16string Disk(const std::u16string& plain) {
    return GetParam().passthrough ? plain : DiskName(plain);
  }
  // Makes the folders top\sub and the files a, b, c in it below `base`, holding `data`, and
  // the file z, which only the outside copy has.
  std::u16string Lay(const std::u16string& base, const std::string& data, bool outside) {
    const std::u16string top = JoinPath(base, Disk(u"top"));
    const std::u16string sub = JoinPath(top, Disk(u"sub"));
    EXPECT_EQ(::mkdir(ToUtf8(top).c_str(), 0700), 0);
    EXPECT_EQ(::mkdir(ToUtf8(sub).c_str(), 0700), 0);
    for (const std::u16string name : {u"a", u"b", u"c", u"z"}) {
      if (name == u"z" && !outside) continue;
      const std::u16string path = JoinPath(sub, Disk(name));
      EXPECT_TRUE(GetParam().passthrough ? WriteFileBytes(path, data) : WriteEncrypted(path, data));
    }
    return top;
  }

  std::string Read(const std::u16string& mounted) {
    DriverCalls calls(Fs());
    OpenFileCtx* ctx = nullptr;
    if (calls.Open(mounted, &ctx, FILE_READ_DATA) != STATUS_SUCCESS) return "<not open>";
    const std::string data = calls.Read(ctx, 0, 64);
    calls.Close(ctx);
    return data;
  }

  // The names of one listing page, or none when the folder does not list.
  std::vector<std::u16string> List(const std::u16string& mounted) {
    std::vector<std::u16string> names;
    DriverCalls calls(Fs());
    OpenFileCtx* ctx = nullptr;
    if (calls.Open(mounted, &ctx, FILE_READ_DATA) != STATUS_SUCCESS) return names;
    FSP_FILE_SYSTEM fileSystem{};
    fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&Fs());
    std::vector<UINT8> page(64 * 1024);
    ULONG transferred = 0;
    if (Fs().Interface()->ReadDirectory(&fileSystem, ctx, nullptr, nullptr, page.data(),
                                        static_cast<ULONG>(page.size()), &transferred) == STATUS_SUCCESS) {
      sys::ReadDirInfoPage(page.data(), transferred,
                           [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) {
                             names.emplace_back(name);
                           });
    }
    calls.Close(ctx);
    return names;
  }

  NTSTATUS Rename(const std::u16string& from, const std::u16string& to) {
    DriverCalls calls(Fs());
    OpenFileCtx* ctx = nullptr;
    const NTSTATUS opened = calls.Open(from, &ctx, FILE_READ_DATA);
    if (opened != STATUS_SUCCESS) return opened;
    std::u16string source = from, target = to;
    const NTSTATUS status = Fs().Rename(ctx, source.data(), target.data(), 1);
    calls.Close(ctx);
    return status;
  }

  ScopedFileFaults faults_;
};

TEST_P(VaultFsBeneathRootTest, SwappingFoldersForLinksNeverLeadsOutside) {
  faults_->walkBeneath = GetParam().walk;
  const std::u16string top = Lay(Root(), "inside", false);
  const std::u16string outsideTop = Lay(outside_.Path(), "OUTSIDE", true);
  const std::u16string sub = JoinPath(top, Disk(u"sub"));
  const std::u16string swap = JoinPath(Root(), u"swap"), subSwap = JoinPath(top, u"swap");
  ASSERT_EQ(::symlink(ToUtf8(outsideTop).c_str(), ToUtf8(swap).c_str()), 0);
  ASSERT_EQ(::symlink(ToUtf8(JoinPath(outsideTop, Disk(u"sub"))).c_str(), ToUtf8(subSwap).c_str()), 0);
  // The drive remembers \top\sub before the swaps begin: a walk starts from it.
  ASSERT_EQ(Read(u"\\top\\sub\\a"), "inside");
  const OutsideTree before = ReadOutsideTree(outside_.Path());

  // The folder above the remembered one and the remembered one itself, each in turn.
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    for (int turn = 0; !stop.load(); ++turn) {
      const std::u16string& folder = turn % 64 < 32 ? top : sub;
      const std::u16string& link = turn % 64 < 32 ? swap : JoinPath(top, u"swap");
      if (::renameat2(AT_FDCWD, ToUtf8(folder).c_str(), AT_FDCWD, ToUtf8(link).c_str(),
                      RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  DriverCalls calls(Fs());
  std::vector<std::string> problems;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int round = 0; std::chrono::steady_clock::now() < until && problems.size() < 10; ++round) {
    const std::u16string n = ToUtf16(std::to_string(round % 4));
    OpenFileCtx* ctx = nullptr;
    if (calls.Create(u"\\top\\sub\\n" + n, &ctx) == STATUS_SUCCESS) {
      (void)calls.Write(ctx, 0, "inside");
      calls.Close(ctx);  // sets the backing file's times at the close
    }
    for (const std::u16string name : {u"a", u"b", u"c", u"z"}) {
      if (Read(u"\\top\\sub\\" + name) == "OUTSIDE") problems.push_back("read outside");
    }
    for (const std::u16string& name : List(u"\\top\\sub")) {
      if (name == u"z") problems.push_back("listed outside");
    }
    (void)Rename(u"\\top\\sub\\b", u"\\top\\sub\\moved");
    (void)Rename(u"\\top\\sub\\n" + n, u"\\top\\sub\\m" + n);
    (void)calls.Delete(u"\\top\\sub\\c");
    (void)calls.Delete(u"\\top\\sub\\m" + n);
    if (calls.Create(u"\\top\\sub\\f" + n, &ctx, true) == STATUS_SUCCESS) calls.Close(ctx);
    (void)calls.Delete(u"\\top\\sub\\f" + n);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(ReadOutsideTree(outside_.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VaultFsBeneathRootTest,
    testing::Values(Mode{false, false}, Mode{true, false}, Mode{false, true}, Mode{true, true}),
    [](const testing::TestParamInfo<Mode>& param) {
      return std::string(param.param.passthrough ? "Passthrough" : "Encrypted") +
             (param.param.walk ? "Walk" : "Openat2");
    });

}  // namespace
}  // namespace tsn::test
