// A crash at any step of a create, of a rename between short and long names (replacing or not)
// or of the removal of a long name: the backing folder is copied at each step
// (core/fs/seams/Step.h) and opened by a new file system, as a crash there would leave it.
// The item is whole under one of its names; the other name is absent or an empty entry that
// opens and deletes; an absent name can be created; a replaced file's name holds the old file or
// the new one; the folder holding them can be removed once what it lists is; nothing is told as
// damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/seams/Step.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToldLines.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

enum class ItemKind { kFile, kFolder };

struct StepCut {
  std::string step;
  std::u16string copy;
};

class VaultFsCrashCutTest : public VaultFsFixture {
 protected:
  VaultFsCrashCutTest() { current_ = this; }
  ~VaultFsCrashCutTest() override {
    StepSeam().store(nullptr);
    current_ = nullptr;
  }

  // Copies the backing folder as it is before the step.
  static void TakeCopy(const char* step) {
    VaultFsCrashCutTest& self = *current_;
    const std::u16string copy = self.copies_.Child(ToUtf16(std::to_string(self.copied_++)));
    std::filesystem::copy(FsPath(self.Root()), FsPath(copy),
                          std::filesystem::copy_options::recursive);
    self.cuts_.push_back(StepCut{step, copy});
  }

  void StartCutting() {
    cuts_.clear();
    StepSeam().store(&TakeCopy);
  }
  // Stops, and takes the state after the last step as one more cut.
  void StopCutting() {
    StepSeam().store(nullptr);
    TakeCopy("done");
  }

  // Makes a file holding `data` or a folder (holding a file "x" with "child" unless `empty`) in
  // `parent` (a backing folder).
  void Make(ItemKind kind, const std::u16string& name, const std::u16string& parent,
            const std::string& data = "data", bool empty = false) {
    const bool isLong = name.size() > 100;
    if (kind == ItemKind::kFile) {
      if (isLong) {
        MakeShell(parent, name, 'F', data);
      } else {
        MakeEncryptedFile(parent, name, data);
      }
      return;
    }
    const std::u16string folder =
        isLong ? MakeShell(parent, name, 'D') : MakeEncryptedFolder(parent, name);
    if (!empty) MakeEncryptedFile(folder, u"x", "child");
  }
  void Make(ItemKind kind, const std::u16string& name) { Make(kind, name, Root()); }

  // Removes what the folder lists (and what a listed folder lists), then the folder itself: no
  // leftover of a cut keeps it.
  static void ExpectRemovable(DriverCalls& calls, const std::u16string& folder) {
    for (const auto& [name, info] : calls.ListInfo(folder)) {
      const std::u16string path = folder + u"\\" + name;
      if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        for (const auto& [child, childInfo] : calls.ListInfo(path)) {
          EXPECT_EQ(calls.Delete(path + u"\\" + child), STATUS_SUCCESS) << ToUtf8(child);
        }
      }
      EXPECT_EQ(calls.Delete(path), STATUS_SUCCESS) << ToUtf8(name);
    }
    EXPECT_EQ(calls.Delete(folder), STATUS_SUCCESS) << "the folder goes";
    EXPECT_EQ(Content(calls, folder), "<absent>");
  }

  // One rename form: an item of `kind` renamed from `from` to `to` in a folder of its own.
  struct RenameCase {
    const char* form;
    ItemKind kind;
    std::u16string from;
    std::u16string to;
  };

  // Makes the item (and, when `replace`, an old target: a file holding "old" or an empty folder)
  // in a new folder `parentName` of the root, and renames it while cutting.
  void CutRename(const std::u16string& parentName, const RenameCase& c, bool replace) {
    const std::u16string parent = MakeEncryptedFolder(Root(), parentName);
    Make(c.kind, c.from, parent);
    if (replace) Make(c.kind, c.to, parent, "old", /*empty=*/true);
    StartCutting();
    Rename(u"\\" + parentName + u"\\" + c.from, u"\\" + parentName + u"\\" + c.to, replace);
    StopCutting();
  }

  // Whether the item is whole under its old name; fails the test unless it is whole under
  // exactly one of the two.
  static bool WholeAtOld(DriverCalls& calls, ItemKind kind, const std::u16string& from,
                         const std::u16string& to) {
    const bool atOld = IsWhole(calls, kind, from, "data");
    const bool atNew = IsWhole(calls, kind, to, "data");
    EXPECT_TRUE(atOld != atNew) << "whole under exactly one name: old " << atOld << ", new "
                                << atNew;
    return atOld;
  }

  // Renames `from` to `to` through the driver.
  void Rename(const std::u16string& from, const std::u16string& to, bool replace) {
    DriverCalls calls(Encrypted());
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(calls.Open(from, &ctx, FILE_READ_ATTRIBUTES | FILE_DELETE_ACCESS), STATUS_SUCCESS);
    std::u16string oldName = from;
    std::u16string newName = to;
    EXPECT_EQ(Encrypted().Rename(ctx, oldName.data(), newName.data(), replace ? 1 : 0),
              STATUS_SUCCESS);
    calls.Close(ctx);
  }

  // What a file holds, "<absent>" when nothing answers to its name, or "<status …>".
  static std::string Content(DriverCalls& calls, const std::u16string& path) {
    OpenFileCtx* ctx = nullptr;
    const NTSTATUS status = calls.Open(path, &ctx, FILE_READ_DATA);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) return "<absent>";
    if (!NT_SUCCESS(status)) return "<status " + std::to_string(status) + ">";
    const std::string data = ctx->isDirectory ? "<folder>" : calls.Read(ctx, 0, 100);
    calls.Close(ctx);
    return data;
  }

  // The item under `name` as it was made: a file holding `data`, a folder holding "x".
  static bool IsWhole(DriverCalls& calls, ItemKind kind, const std::u16string& name,
                      const std::string& data) {
    if (kind == ItemKind::kFile) return Content(calls, name) == data;
    return Content(calls, name) == "<folder>" && Content(calls, name + u"\\x") == "child";
  }

  // The name is absent, or an empty entry that opens and deletes; then it can be created.
  static void ExpectEmptyOrAbsentAndFree(DriverCalls& calls, ItemKind kind,
                                         const std::u16string& name) {
    const std::string found = Content(calls, name);
    if (found != "<absent>") {
      if (kind == ItemKind::kFile) {
        EXPECT_EQ(found, "") << "an empty file, if anything";
      } else {
        EXPECT_EQ(found, "<folder>");
        EXPECT_TRUE(calls.ListInfo(name).empty()) << "an empty folder, if anything";
      }
      EXPECT_EQ(calls.Delete(name), STATUS_SUCCESS);
      EXPECT_EQ(Content(calls, name), "<absent>");
    }
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(calls.Create(name, &ctx, kind == ItemKind::kFolder), STATUS_SUCCESS)
        << "free to create";
    calls.Close(ctx);
    EXPECT_EQ(calls.Delete(name), STATUS_SUCCESS);
  }

  // Opens each cut with a new file system and checks it with `check`.
  template <class Check>
  void ForEachCut(Check&& check) {
    ASSERT_GE(cuts_.size(), 2u);
    for (const StepCut& cut : cuts_) {
      SCOPED_TRACE("cut before " + cut.step);
      ToldLines told;
      {
        VaultFsCore fs(VaultOptions{cut.copy, false, 1ull << 30, u"Vault"}, kMasterKey);
        DriverCalls calls(fs);
        check(calls);
        EXPECT_EQ(fs.OpenContextCount(), 0u);
      }
      EXPECT_EQ(told.Lines(), std::vector<std::string>{}) << "no damage";
    }
  }

  static inline VaultFsCrashCutTest* current_ = nullptr;
  TempDir copies_;
  std::vector<StepCut> cuts_;
  int copied_ = 0;
};

const std::u16string kCutLongA = LongPlainName(u'a');
const std::u16string kCutLongB = LongPlainName(u'b');

TEST_F(VaultFsCrashCutTest, ARenameCutAtAnyStepKeepsTheItemUnderOneOfItsNames) {
  const RenameCase cases[] = {
      {"wrap a file", ItemKind::kFile, u"short", kCutLongA},
      {"wrap a folder", ItemKind::kFolder, u"short", kCutLongA},
      {"move a file shell", ItemKind::kFile, kCutLongA, kCutLongB},
      {"move a folder shell", ItemKind::kFolder, kCutLongA, kCutLongB},
      {"unwrap a file", ItemKind::kFile, kCutLongA, u"short"},
      {"unwrap a folder", ItemKind::kFolder, kCutLongA, u"short"},
  };
  int round = 0;
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.form);
    const std::u16string parentName = u"p" + ToUtf16(std::to_string(round++));
    CutRename(parentName, c, false);
    const std::u16string from = u"\\" + parentName + u"\\" + c.from;
    const std::u16string to = u"\\" + parentName + u"\\" + c.to;
    ForEachCut([&](DriverCalls& calls) {
      const bool atOld = WholeAtOld(calls, c.kind, from, to);
      const std::map<std::u16string, FSP_FSCTL_FILE_INFO> listed =
          calls.ListInfo(u"\\" + parentName);
      EXPECT_EQ(listed.count(atOld ? c.from : c.to), 1u) << "listed where it is";
      for (const auto& [name, info] : listed) {
        EXPECT_TRUE(name == c.from || name == c.to) << ToUtf8(name);
      }
      ExpectEmptyOrAbsentAndFree(calls, c.kind, atOld ? to : from);
      ExpectRemovable(calls, u"\\" + parentName);
    });
  }
}

TEST_F(VaultFsCrashCutTest, AReplacingRenameCutAtAnyStepKeepsTheOldOrTheNewUnderTheName) {
  const RenameCase cases[] = {
      {"file onto file", ItemKind::kFile, u"short", u"target"},
      {"file onto a long file", ItemKind::kFile, u"short", kCutLongB},
      {"long file onto a long file", ItemKind::kFile, kCutLongA, kCutLongB},
      {"long file onto a file", ItemKind::kFile, kCutLongA, u"target"},
      {"folder onto an empty folder", ItemKind::kFolder, u"short", u"target"},
      {"folder onto an empty long folder", ItemKind::kFolder, u"short", kCutLongB},
      {"long folder onto an empty long folder", ItemKind::kFolder, kCutLongA, kCutLongB},
      {"long folder onto an empty folder", ItemKind::kFolder, kCutLongA, u"target"},
  };
  int round = 0;
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.form);
    // Windows' move replaces no folder, as a plain folder under exactly the new name would need.
    if (c.kind == ItemKind::kFolder && c.to.size() < 100 && !sys::ReplacesOpenFiles()) continue;
    const std::u16string parentName = u"r" + ToUtf16(std::to_string(round++));
    CutRename(parentName, c, true);
    const std::u16string from = u"\\" + parentName + u"\\" + c.from;
    const std::u16string to = u"\\" + parentName + u"\\" + c.to;
    ForEachCut([&](DriverCalls& calls) {
      // Where a file that is open cannot be replaced in one step, the old one waits set aside
      // until the next look at its folder brings it back.
      if (!sys::ReplacesOpenFiles()) calls.ListInfo(u"\\" + parentName);
      const bool atOld = WholeAtOld(calls, c.kind, from, to);
      if (atOld && c.kind == ItemKind::kFile) {
        EXPECT_EQ(Content(calls, to), "old") << "the name holds the old file until the new one";
      }
      if (!atOld) {
        const std::string left = Content(calls, from);
        EXPECT_TRUE(left == "<absent>" || left == "") << "an empty entry, if anything: " << left;
      }
      for (const auto& [name, info] : calls.ListInfo(u"\\" + parentName)) {
        EXPECT_TRUE(name == c.from || name == c.to) << ToUtf8(name);
      }
      ExpectRemovable(calls, u"\\" + parentName);
    });
  }
}

TEST_F(VaultFsCrashCutTest, ARemovalOfALongNameCutAtAnyStepLeavesAtMostAnEmptyEntry) {
  for (const ItemKind kind : {ItemKind::kFile, ItemKind::kFolder}) {
    SCOPED_TRACE(kind == ItemKind::kFile ? "file" : "folder");
    const std::u16string parentName = kind == ItemKind::kFile ? u"pf" : u"pd";
    const std::u16string parent = MakeEncryptedFolder(Root(), parentName);
    Make(kind, kCutLongA, parent, "data", /*empty=*/true);
    const std::u16string name = u"\\" + parentName + u"\\" + kCutLongA;
    StartCutting();
    {
      DriverCalls calls(Encrypted());
      ASSERT_EQ(calls.Delete(name), STATUS_SUCCESS);
    }
    StopCutting();
    ForEachCut([&](DriverCalls& calls) {
      const std::string left = Content(calls, name);
      EXPECT_TRUE(left == "<absent>" || left == "data" ||
                  left == (kind == ItemKind::kFile ? "" : "<folder>"))
          << "whole, gone, or an empty entry: " << left;
      EXPECT_EQ(calls.ListInfo(u"\\" + parentName).size(), left == "<absent>" ? 0u : 1u);
      ExpectRemovable(calls, u"\\" + parentName);
    });
  }
}

TEST_F(VaultFsCrashCutTest, ACreateCutAtAnyStepLeavesTheNameAbsentOrEmpty) {
  for (const ItemKind kind : {ItemKind::kFile, ItemKind::kFolder}) {
    SCOPED_TRACE(kind == ItemKind::kFile ? "file" : "folder");
    const std::u16string name = u"\\" + (kind == ItemKind::kFile ? kCutLongA : kCutLongB);
    StartCutting();
    {
      DriverCalls calls(Encrypted());
      OpenFileCtx* ctx = nullptr;
      ASSERT_EQ(calls.Create(name, &ctx, kind == ItemKind::kFolder), STATUS_SUCCESS);
      calls.Close(ctx);
    }
    StopCutting();
    ForEachCut([&](DriverCalls& calls) {
      const std::map<std::u16string, FSP_FSCTL_FILE_INFO> listed = calls.ListInfo(u"\\");
      EXPECT_EQ(listed.size(), Content(calls, name) == "<absent>" ? 0u : 1u);
      ExpectEmptyOrAbsentAndFree(calls, kind, name);
    });
    DriverCalls calls(Encrypted());
    ASSERT_EQ(calls.Delete(name), STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace tsn::test
