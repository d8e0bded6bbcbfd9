// A handle open on an entry that a rename through another handle replaces, with or without
// access to its content: through it the information is the entry as it was, times are taken and
// change nothing, delete-on-close removes nothing, a replaced folder lists empty, and a rename or
// an overwrite is refused as of a deleted file. What replaced the entry is never reached.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/fsp/DirInfoPage.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {
namespace replaced_handle {  // apart from the helpers of the tests built with it

constexpr UINT64 kStamp = 130000000000000000ull;

NTSTATUS Rename(VaultFsCore& fs, OpenFileCtx* ctx, const std::u16string& to, bool replace) {
  std::u16string from;
  std::u16string target = to;
  return fs.Rename(ctx, from.data(), target.data(), replace ? 1 : 0);
}

void Make(DriverCalls& calls, const std::u16string& path, const std::string& data) {
  OpenFileCtx* ctx = calls.MustCreate(path);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Write(ctx, 0, data), STATUS_SUCCESS);
  calls.Close(ctx);
}

void MakeFolder(DriverCalls& calls, const std::u16string& path) {
  OpenFileCtx* ctx = nullptr;
  ASSERT_EQ(calls.Create(path, &ctx, true), STATUS_SUCCESS);
  calls.Close(ctx);
}

std::string Content(DriverCalls& calls, const std::u16string& path) {
  OpenFileCtx* ctx = nullptr;
  if (calls.Open(path, &ctx, FILE_READ_DATA) != STATUS_SUCCESS) return "<gone>";
  const std::string data = calls.Read(ctx, 0, 100);
  calls.Close(ctx);
  return data;
}

FSP_FSCTL_FILE_INFO InfoAt(DriverCalls& calls, const std::u16string& path) {
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(calls.Open(path, &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
  if (ctx == nullptr) return {};
  const FSP_FSCTL_FILE_INFO info = calls.Info(ctx);
  calls.Close(ctx);
  return info;
}

// The names one page of a listing through an open folder handle gives.
std::vector<std::u16string> ListThrough(VaultFsCore& fs, OpenFileCtx* folder) {
  std::vector<UINT8> page(64 * 1024);
  ULONG transferred = 0;
  EXPECT_EQ(fs.ReadDirectoryPage(folder, nullptr, nullptr, page.data(),
                                 static_cast<ULONG>(page.size()), &transferred),
            STATUS_SUCCESS);
  std::vector<std::u16string> names;
  EXPECT_EQ(sys::ReadDirInfoPage(page.data(), transferred,
                                 [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) {
                                   names.emplace_back(name);
                                 }),
            sys::DirInfoPageEnd::kEnd);
  return names;
}

// The modes a replaced file is tested in. A passthrough drive on Windows keeps the backing file
// open under every handle, and Windows replaces no open file: the driver never asks it to (the
// WinFsp double's tests), and the backing folder would refuse it.
#ifdef _WIN32
constexpr bool kFileModes[] = {false};
#else
constexpr bool kFileModes[] = {false, true};
#endif

const std::string kOld = "old";                        // the replaced file's content
const std::string kNew = "what replaced it, longer";  // the content that takes its name

TEST(VaultFsReplacedHandleTest, AHandleOfAReplacedFileNeverReachesTheFileThatReplacedIt) {
  // What is done through the handle of the replaced file, and what must hold after it.
  const struct {
    const char* what;
    std::function<void(VaultFsCore&, OpenFileCtx*)> act;
  } actions[] = {
      {"information",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         FSP_FSCTL_FILE_INFO info{};
         ASSERT_EQ(fs.GetFileInfo(ctx, &info), STATUS_SUCCESS);
         EXPECT_EQ(info.FileSize, kOld.size()) << "the replaced file as it was";
         EXPECT_EQ(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
       }},
      {"times set",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         FSP_FSCTL_FILE_INFO info{};
         EXPECT_EQ(fs.SetBasicInfo(ctx, 0, 0, 0, kStamp, 0, &info), STATUS_SUCCESS);
         EXPECT_EQ(info.FileSize, kOld.size());
       }},
      {"delete on close",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         std::u16string name;
         EXPECT_EQ(fs.CanDelete(ctx, name.data()), STATUS_SUCCESS);
         fs.Cleanup(ctx, name.data(), FspCleanupDelete);
         fs.WaitForSyncs();
       }},
      {"rename",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         EXPECT_EQ(Rename(fs, ctx, u"\\moved", false), STATUS_FILE_DELETED);
         EXPECT_EQ(Rename(fs, ctx, u"\\moved", true), STATUS_FILE_DELETED);
       }},
      {"overwrite",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         FSP_FSCTL_FILE_INFO info{};
         EXPECT_EQ(fs.Overwrite(ctx, FILE_ATTRIBUTE_NORMAL, 1, 0, &info), STATUS_FILE_DELETED);
       }},
  };
  // How the handle was opened: for its attributes, to delete it, or to its content.
  const struct {
    const char* what;
    UINT32 access;
  } accesses[] = {
      {"attributes", FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES},
      {"delete", FILE_DELETE_ACCESS},
      {"content", FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_ACCESS},
  };
  // The replaced file, and the name the rename gives the other file. Another letter case names
  // the same file in encrypted mode only: a passthrough drive has its backing folder's rules.
  const struct {
    const char* what;
    std::u16string replaced;
    std::u16string renamedTo;
    bool encryptedOnly;
  } names[] = {
      {"short name", u"\\y", u"\\y", false},
      {"other letter case", u"\\y", u"\\Y", true},
      {"long name", u"\\" + LongPlainName(u'y'), u"\\" + LongPlainName(u'y'), false},
      {"long name, other letter case", u"\\" + LongPlainName(u'y'), u"\\" + LongPlainName(u'Y'),
       true},
  };
  for (const bool passthrough : kFileModes) {
    for (const auto& name : names) {
      if (passthrough && name.encryptedOnly) continue;
      for (const auto& access : accesses) {
        for (const auto& action : actions) {
          SCOPED_TRACE(std::string(passthrough ? "passthrough, " : "encrypted, ") + name.what +
                       ", " + access.what + ", " + action.what);
          TempDir root;
          VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
          DriverCalls calls(fs);
          Make(calls, name.replaced, kOld);
          Make(calls, u"\\x", kNew);
          OpenFileCtx* first = nullptr;
          ASSERT_EQ(calls.Open(name.replaced, &first, access.access), STATUS_SUCCESS);
          OpenFileCtx* second = nullptr;
          ASSERT_EQ(calls.Open(u"\\x", &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
          ASSERT_EQ(Rename(fs, second, name.renamedTo, true), STATUS_SUCCESS);
          calls.Close(second);
          const UINT64 writtenBefore = InfoAt(calls, name.replaced).LastWriteTime;

          action.act(fs, first);
          calls.Close(first);
          EXPECT_EQ(Content(calls, name.replaced), kNew) << "what replaced the file is left alone";
          const FSP_FSCTL_FILE_INFO after = InfoAt(calls, name.replaced);
          EXPECT_EQ(after.FileSize, kNew.size());
          EXPECT_EQ(after.LastWriteTime, writtenBefore);
          EXPECT_EQ(Content(calls, u"\\moved"), "<gone>");
          EXPECT_EQ(Content(calls, u"\\x"), "<gone>");
        }
      }
    }
  }
}

// A folder replaced by a rename of another (empty) folder onto it: through its handle it lists
// empty, describes itself as a folder, and its delete removes neither the folder that replaced
// it nor what that one holds by then.
TEST(VaultFsReplacedHandleTest, AHandleOfAReplacedFolderNeverReachesTheFolderThatReplacedIt) {
  const struct {
    const char* what;
    bool passthrough;
    std::u16string replaced;
    std::u16string renamedTo;
  } cases[] = {
      {"encrypted, other letter case", false, u"\\f", u"\\F"},
      {"encrypted, long name", false, u"\\" + LongPlainName(u'f'), u"\\" + LongPlainName(u'f')},
#ifndef _WIN32  // Windows moves no folder onto another under the same name
      {"encrypted, short name", false, u"\\f", u"\\f"},
      {"passthrough, short name", true, u"\\f", u"\\f"},
      {"passthrough, long name", true, u"\\" + LongPlainName(u'f'), u"\\" + LongPlainName(u'f')},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    VaultFsCore fs(VaultOptions{root.Path(), c.passthrough, 1ull << 30, u"V"}, kMasterKey);
    DriverCalls calls(fs);
    MakeFolder(calls, c.replaced);
    MakeFolder(calls, u"\\g");
    OpenFileCtx* first = nullptr;
    ASSERT_EQ(calls.Open(c.replaced, &first, FILE_READ_DATA | FILE_DELETE_ACCESS), STATUS_SUCCESS);
    OpenFileCtx* second = nullptr;
    ASSERT_EQ(calls.Open(u"\\g", &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
    ASSERT_EQ(Rename(fs, second, c.renamedTo, true), STATUS_SUCCESS);
    calls.Close(second);
    Make(calls, c.replaced + u"\\child", "child");

    EXPECT_TRUE(ListThrough(fs, first).empty()) << "the replaced folder was empty";
    EXPECT_EQ(calls.Info(first).FileAttributes & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<UINT32>(FILE_ATTRIBUTE_DIRECTORY));
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(fs.SetBasicInfo(first, 0, 0, 0, kStamp, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(Rename(fs, first, u"\\moved", false), STATUS_FILE_DELETED);
    std::u16string name = c.replaced;
    EXPECT_EQ(fs.CanDelete(first, name.data()), STATUS_SUCCESS);
    fs.Cleanup(first, name.data(), FspCleanupDelete);
    calls.Close(first);
    EXPECT_EQ(Content(calls, c.replaced + u"\\child"), "child") << "the new folder is left alone";
    EXPECT_NE(InfoAt(calls, c.replaced).LastWriteTime, kStamp);
    EXPECT_EQ(Content(calls, u"\\moved"), "<gone>");
  }
}

// Information and times asked through a handle without content on another thread while the rename
// replaces its file. Whichever comes first, the handle describes the replaced file (its length
// before and after) and its times never land on the file that replaced it.
TEST(VaultFsReplacedHandleTest, InformationAndTimesRacingTheRenameNeverReachTheNewFile) {
  for (const bool passthrough : kFileModes) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(passthrough ? "passthrough, round " : "encrypted, round ") +
                   std::to_string(round));
      TempDir root;
      VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
      DriverCalls calls(fs);
      Make(calls, u"\\y", kOld);
      Make(calls, u"\\x", kNew);
      const UINT64 newWritten = InfoAt(calls, u"\\x").LastWriteTime;
      OpenFileCtx* first = nullptr;
      ASSERT_EQ(calls.Open(u"\\y", &first, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES),
                STATUS_SUCCESS);
      OpenFileCtx* second = nullptr;
      ASSERT_EQ(calls.Open(u"\\x", &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
      std::atomic<bool> renamed{false};
      std::atomic<int> rounds{0};
      std::atomic<int> wrongSize{0};
      std::atomic<int> failed{0};
      std::thread user([&] {
        int after = 0;  // rounds once the rename is over
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (after < 20 && std::chrono::steady_clock::now() < deadline) {
          const bool wasRenamed = renamed.load();
          FSP_FSCTL_FILE_INFO info{};
          if (fs.GetFileInfo(first, &info) != STATUS_SUCCESS) ++failed;
          if (info.FileSize != kOld.size()) ++wrongSize;
          if (fs.SetBasicInfo(first, 0, 0, 0, kStamp + round, 0, &info) != STATUS_SUCCESS) ++failed;
          if (info.FileSize != kOld.size()) ++wrongSize;
          ++rounds;
          if (wasRenamed) ++after;
        }
      });
      // The rename comes once the other thread is under way.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (rounds.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      EXPECT_EQ(Rename(fs, second, u"\\y", true), STATUS_SUCCESS);
      renamed = true;
      user.join();
      calls.Close(second);
      calls.Close(first);
      EXPECT_EQ(failed.load(), 0);
      EXPECT_EQ(wrongSize.load(), 0);
      EXPECT_EQ(Content(calls, u"\\y"), kNew);
      EXPECT_EQ(InfoAt(calls, u"\\y").LastWriteTime, newWritten);
    }
  }
}

}  // namespace replaced_handle
}  // namespace
}  // namespace tsn::test
