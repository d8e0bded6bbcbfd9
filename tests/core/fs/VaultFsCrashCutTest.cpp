// A crash at any step of a create or of a rename between short and long names: the backing
// folder is copied at each step (core/fs/VaultFsStepSeam.h) and opened by a new file system, as
// a crash there would leave it. The item is whole under one of its names; the other name is
// absent or an empty entry that opens and deletes; an absent name can be created; nothing is
// told as damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsStepSeam.h"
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

  // Makes a file ("data") or a folder holding a file "x" ("child") in the root.
  void Make(ItemKind kind, const std::u16string& name) {
    const bool isLong = name.size() > 100;
    if (kind == ItemKind::kFile) {
      if (isLong) {
        MakeShell(Root(), name, 'F', "data");
      } else {
        MakeEncryptedFile(Root(), name, "data");
      }
      return;
    }
    const std::u16string folder =
        isLong ? MakeShell(Root(), name, 'D') : MakeEncryptedFolder(Root(), name);
    MakeEncryptedFile(folder, u"x", "child");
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
  const struct {
    const char* form;
    ItemKind kind;
    std::u16string from;
    std::u16string to;
  } cases[] = {
      {"wrap a file", ItemKind::kFile, u"short", kCutLongA},
      {"wrap a folder", ItemKind::kFolder, u"short", kCutLongA},
      {"move a file shell", ItemKind::kFile, kCutLongA, kCutLongB},
      {"move a folder shell", ItemKind::kFolder, kCutLongA, kCutLongB},
      {"unwrap a file", ItemKind::kFile, kCutLongA, u"short"},
      {"unwrap a folder", ItemKind::kFolder, kCutLongA, u"short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Make(c.kind, c.from);
    StartCutting();
    {
      DriverCalls calls(Encrypted());
      OpenFileCtx* ctx = nullptr;
      ASSERT_EQ(calls.Open(u"\\" + c.from, &ctx, FILE_READ_ATTRIBUTES | FILE_DELETE_ACCESS),
                STATUS_SUCCESS);
      std::u16string from = u"\\" + c.from;
      std::u16string to = u"\\" + c.to;
      EXPECT_EQ(Encrypted().Rename(ctx, from.data(), to.data(), 0), STATUS_SUCCESS);
      calls.Close(ctx);
    }
    StopCutting();
    ForEachCut([&](DriverCalls& calls) {
      const std::u16string from = u"\\" + c.from;
      const std::u16string to = u"\\" + c.to;
      const bool atOld = IsWhole(calls, c.kind, from, "data");
      const bool atNew = IsWhole(calls, c.kind, to, "data");
      ASSERT_TRUE(atOld != atNew) << "whole under exactly one name: old " << atOld << ", new "
                                  << atNew;
      const std::map<std::u16string, FSP_FSCTL_FILE_INFO> listed = calls.ListInfo(u"\\");
      EXPECT_EQ(listed.count(atOld ? c.from : c.to), 1u) << "listed where it is";
      for (const auto& [name, info] : listed) {
        EXPECT_TRUE(name == c.from || name == c.to) << ToUtf8(name);
      }
      ExpectEmptyOrAbsentAndFree(calls, c.kind, atOld ? to : from);
    });
    // The original is cleared for the next form.
    DriverCalls calls(Encrypted());
    ASSERT_EQ(calls.Delete(u"\\" + c.to + (c.kind == ItemKind::kFolder ? u"\\x" : u"")),
              STATUS_SUCCESS);
    if (c.kind == ItemKind::kFolder) {
      ASSERT_EQ(calls.Delete(u"\\" + c.to), STATUS_SUCCESS);
    }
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
