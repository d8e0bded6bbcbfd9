// A context opened without content access, whose entry (or a folder above it) is renamed through
// another context and whose old name is taken by a new entry: everything done through the first
// context acts on the renamed entry, never on the new one, in both modes; and contexts used and
// opened while renames go on through another context read whole paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

class VaultFsStaleHandleTest : public VaultFsFixture {
 protected:
  static NTSTATUS Rename(VaultFsCore& fs, OpenFileCtx* ctx, const std::u16string& to) {
    std::u16string from;
    std::u16string target = to;
    return fs.Rename(ctx, from.data(), target.data(), 0);
  }

  static void Make(DriverCalls& calls, const std::u16string& path, const std::string& data) {
    OpenFileCtx* ctx = calls.MustCreate(path);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(calls.Write(ctx, 0, data), STATUS_SUCCESS);
    calls.Close(ctx);
  }

  static std::string Content(DriverCalls& calls, const std::u16string& path) {
    OpenFileCtx* ctx = nullptr;
    if (calls.Open(path, &ctx, FILE_READ_DATA) != STATUS_SUCCESS) return "<gone>";
    const std::string data = calls.Read(ctx, 0, 100);
    calls.Close(ctx);
    return data;
  }
};

TEST_F(VaultFsStaleHandleTest, AHandleFollowsItsEntryPastARenameThroughAnother) {
  // What is done through the first handle, and where its effect must show.
  const struct {
    const char* what;
    std::function<void(VaultFsCore&, OpenFileCtx*)> act;
    std::function<void(DriverCalls&, const std::u16string& renamed)> check;
  } actions[] = {
      {"delete on close",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         std::u16string name;
         EXPECT_EQ(fs.CanDelete(ctx, name.data()), STATUS_SUCCESS);
         fs.Cleanup(ctx, name.data(), FspCleanupDelete);
         // On Windows a removed file goes once its last handle closes: the disk sync's too.
         fs.WaitForSyncs();
       },
       [](DriverCalls& calls, const std::u16string& renamed) {
         EXPECT_EQ(Content(calls, renamed), "<gone>");
       }},
      {"rename",
       [](VaultFsCore& fs, OpenFileCtx* ctx) { EXPECT_EQ(Rename(fs, ctx, u"\\moved"), STATUS_SUCCESS); },
       [](DriverCalls& calls, const std::u16string& renamed) {
         EXPECT_EQ(Content(calls, renamed), "<gone>");
         EXPECT_EQ(Content(calls, u"\\moved"), "old");
       }},
      {"times set",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         FSP_FSCTL_FILE_INFO info{};
         EXPECT_EQ(fs.SetBasicInfo(ctx, 0, 0, 0, 130000000000000000ull, 0, &info), STATUS_SUCCESS);
         EXPECT_EQ(info.FileSize, 3u) << "the renamed file's information";
       },
       [](DriverCalls& calls, const std::u16string& renamed) {
         OpenFileCtx* ctx = nullptr;
         ASSERT_EQ(calls.Open(renamed, &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
         EXPECT_EQ(calls.Info(ctx).LastWriteTime, 130000000000000000ull);
         calls.Close(ctx);
       }},
  };
  // Where the entry is, and what moves: the file itself, or the folder above it.
  const struct {
    const char* what;
    std::u16string path;
    std::u16string renamedFrom;
    std::u16string renamedTo;
    std::u16string renamed;  // where the entry is then
  } moves[] = {
      {"the file", u"\\a", u"\\a", u"\\b", u"\\b"},
      {"a folder above", u"\\d\\a", u"\\d", u"\\e", u"\\e\\a"},
      {"the file into a long name", u"\\a", u"\\a", u"\\" + LongPlainName(u'x'),
       u"\\" + LongPlainName(u'x')},
      {"the file out of a long name", u"\\" + LongPlainName(u'x'), u"\\" + LongPlainName(u'x'),
       u"\\b", u"\\b"},
      {"a long-named folder above", u"\\" + LongPlainName(u'd') + u"\\a",
       u"\\" + LongPlainName(u'd'), u"\\e", u"\\e\\a"},
  };
  for (const bool passthrough : {false, true}) {
    for (const auto& move : moves) {
      for (const auto& action : actions) {
        SCOPED_TRACE(std::string(passthrough ? "passthrough, " : "encrypted, ") + move.what + ", " +
                     action.what);
        TempDir root;
        VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
        DriverCalls calls(fs);
        const bool inFolder = move.renamedFrom != move.path;
        if (inFolder) {
          OpenFileCtx* folder = nullptr;
          ASSERT_EQ(calls.Create(move.renamedFrom, &folder, true), STATUS_SUCCESS);
          calls.Close(folder);
        }
        Make(calls, move.path, "old");
        OpenFileCtx* first = nullptr;
        ASSERT_EQ(calls.Open(move.path, &first, FILE_DELETE_ACCESS | FILE_WRITE_ATTRIBUTES),
                  STATUS_SUCCESS);
        OpenFileCtx* second = nullptr;
        ASSERT_EQ(calls.Open(move.renamedFrom, &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
        ASSERT_EQ(Rename(fs, second, move.renamedTo), STATUS_SUCCESS);
        calls.Close(second);
        if (inFolder) {
          OpenFileCtx* folder = nullptr;
          ASSERT_EQ(calls.Create(move.renamedFrom, &folder, true), STATUS_SUCCESS);
          calls.Close(folder);
        }
        Make(calls, move.path, "new file");

        EXPECT_EQ(calls.Info(first).FileSize, 3u) << "the handle describes the renamed file";
        action.act(fs, first);
        calls.Close(first);
        action.check(calls, move.renamed);
        EXPECT_EQ(Content(calls, move.path), "new file") << "the new file is left alone";
      }
    }
  }
}

// A folder opened to be deleted, renamed through another handle, its old name taken by a folder
// that holds a file: the first handle's CanDelete asks about the renamed (empty) folder, and its
// delete removes that one.
TEST_F(VaultFsStaleHandleTest, AFolderHandleFollowsItsFolderPastARenameThroughAnother) {
  const std::u16string longName = u"\\" + LongPlainName(u'f');
  const struct {
    const char* what;
    std::u16string from;
    std::u16string to;
  } moves[] = {
      {"plain to plain", u"\\f", u"\\g"},
      {"plain into a long name", u"\\f", longName},
      {"a long name to plain", longName, u"\\g"},
  };
  for (const bool passthrough : {false, true}) {
    for (const auto& move : moves) {
      SCOPED_TRACE(std::string(passthrough ? "passthrough, " : "encrypted, ") + move.what);
      TempDir root;
      VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
      DriverCalls calls(fs);
      OpenFileCtx* made = nullptr;
      ASSERT_EQ(calls.Create(move.from, &made, true), STATUS_SUCCESS);
      calls.Close(made);
      OpenFileCtx* first = nullptr;
      ASSERT_EQ(calls.Open(move.from, &first, FILE_DELETE_ACCESS), STATUS_SUCCESS);
      OpenFileCtx* second = nullptr;
      ASSERT_EQ(calls.Open(move.from, &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
      ASSERT_EQ(Rename(fs, second, move.to), STATUS_SUCCESS);
      calls.Close(second);
      ASSERT_EQ(calls.Create(move.from, &made, true), STATUS_SUCCESS);
      calls.Close(made);
      Make(calls, move.from + u"\\x", "child");

      EXPECT_EQ(calls.Info(first).FileAttributes & FILE_ATTRIBUTE_DIRECTORY,
                static_cast<UINT32>(FILE_ATTRIBUTE_DIRECTORY));
      std::u16string name = move.from;
      EXPECT_EQ(fs.CanDelete(first, name.data()), STATUS_SUCCESS) << "the renamed folder is empty";
      fs.Cleanup(first, name.data(), FspCleanupDelete);
      calls.Close(first);
      OpenFileCtx* gone = nullptr;
      EXPECT_EQ(calls.Open(move.to, &gone, FILE_READ_ATTRIBUTES), STATUS_OBJECT_NAME_NOT_FOUND);
      EXPECT_EQ(Content(calls, move.from + u"\\x"), "child") << "the new folder is left alone";
    }
  }
}

// A handle without content described and stamped, and handles opened, on other threads while its
// file is renamed back and forth through another handle: every answer is whole, and the handle
// ends on its own file.
TEST_F(VaultFsStaleHandleTest, HandlesUsedAndOpenedWhileRenamesGoOnReachTheirFile) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    TempDir root;
    VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
    DriverCalls calls(fs);
    Make(calls, u"\\a", "abc");
    OpenFileCtx* first = nullptr;
    ASSERT_EQ(calls.Open(u"\\a", &first, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES),
              STATUS_SUCCESS);
    OpenFileCtx* second = nullptr;
    ASSERT_EQ(calls.Open(u"\\a", &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread user([&] {
      while (!stop) {
        FSP_FSCTL_FILE_INFO info{};
        // The file stays where its path says while the handle reads or stamps it: every
        // answer is whole.
        if (fs.GetFileInfo(first, &info) != STATUS_SUCCESS || info.FileSize != 3) ++unexpected;
        if (fs.SetBasicInfo(first, 0, 0, 0, 130000000000000000ull, 0, &info) != STATUS_SUCCESS) {
          ++unexpected;
        }
      }
    });
    std::thread opener(
        [&] { DriverCalls(fs).OpenAndCloseUntil(stop, {u"\\a", u"\\b"}, FILE_READ_ATTRIBUTES); });
    int renamed = 0;  // ends with the file at \b
    while (renamed <= 300 &&
           Rename(fs, second, renamed % 2 == 0 ? u"\\b" : u"\\a") == STATUS_SUCCESS) {
      ++renamed;
    }
    stop = true;
    user.join();
    opener.join();
    ASSERT_EQ(renamed, 301);
    EXPECT_EQ(unexpected.load(), 0);
    calls.Close(second);
    Make(calls, u"\\a", "the new file");
    EXPECT_EQ(calls.Info(first).FileSize, 3u);
    EXPECT_EQ(Rename(fs, first, u"\\c"), STATUS_SUCCESS);
    calls.Close(first);
    EXPECT_EQ(Content(calls, u"\\c"), "abc");
    EXPECT_EQ(Content(calls, u"\\a"), "the new file");
  }
}

// Opens of a name racing the rename of its entry and a new entry made at the old name: every
// handle reaches the entry it was opened on, for its information and for the times set through
// it (each handle stamps a time that tells its file's length), never the new one.
TEST_F(VaultFsStaleHandleTest, OpensRacingARenameAndANewEntryAtTheOldNameReachTheirOwnEntry) {
  constexpr uint64_t kStamp = 130000000000000000ull;  // + the length of the handle's file
  constexpr int kRounds = 400;
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    TempDir root;
    VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
    DriverCalls calls(fs);
    const auto lengthOf = [](int round) { return static_cast<size_t>(round % 50 + 1); };
    Make(calls, u"\\x", std::string(lengthOf(0), 'x'));
    std::atomic<bool> stop{false};
    std::atomic<int> strays{0};
    std::atomic<int> opened{0};
    std::thread opener([&] {
      std::vector<std::pair<OpenFileCtx*, uint64_t>> held;  // handles with their open length
      const auto check = [&](OpenFileCtx* ctx, uint64_t length) {
        FSP_FSCTL_FILE_INFO info{};
        if (fs.GetFileInfo(ctx, &info) != STATUS_SUCCESS || info.FileSize != length) ++strays;
        if (fs.SetBasicInfo(ctx, 0, 0, 0, kStamp + length, 0, &info) != STATUS_SUCCESS) ++strays;
      };
      while (!stop) {
        std::u16string name = u"\\x";
        PVOID context = nullptr;
        FSP_FSCTL_FILE_INFO info{};
        if (fs.Open(name.data(), 0, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &context, &info) !=
            STATUS_SUCCESS) {
          continue;
        }
        ++opened;
        auto* ctx = static_cast<OpenFileCtx*>(context);
        check(ctx, info.FileSize);
        held.emplace_back(ctx, info.FileSize);
        if (held.size() > 4) {  // checked again once the renames have gone on
          check(held.front().first, held.front().second);
          fs.Close(held.front().first);
          held.erase(held.begin());
        }
      }
      for (const auto& [ctx, length] : held) fs.Close(ctx);
    });
    for (int round = 1; round <= kRounds; ++round) {
      OpenFileCtx* mover = nullptr;
      ASSERT_EQ(calls.Open(u"\\x", &mover, FILE_DELETE_ACCESS), STATUS_SUCCESS);
      ASSERT_EQ(Rename(fs, mover, u"\\y" + ToUtf16(std::to_string(round))), STATUS_SUCCESS);
      calls.Close(mover);
      // Made whole under another name first: an open of the old name never sees it half made.
      Make(calls, u"\\t", std::string(lengthOf(round), 'x'));
      ASSERT_EQ(calls.Open(u"\\t", &mover, FILE_DELETE_ACCESS), STATUS_SUCCESS);
      ASSERT_EQ(Rename(fs, mover, u"\\x"), STATUS_SUCCESS);
      calls.Close(mover);
      // The next round waits until the opener has kept pace: two more opens, so that at least
      // one began on the entry now at the old name, however slowly the opener is scheduled.
      const int want = opened + 2;
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           opened < want && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    stop = true;
    opener.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(strays.load(), 0) << "answers or times of another entry";
    // A stamped time tells the length of the file it was meant for.
    for (const std::u16string& name : calls.ListNames(u"\\")) {
      OpenFileCtx* ctx = nullptr;
      ASSERT_EQ(calls.Open(u"\\" + name, &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
      const FSP_FSCTL_FILE_INFO info = calls.Info(ctx);
      calls.Close(ctx);
      if (info.LastWriteTime < kStamp + 1000) {
        EXPECT_EQ(info.LastWriteTime, kStamp + info.FileSize) << ToUtf8(name);
      }
    }
  }
}

}  // namespace
}  // namespace tsn::test
