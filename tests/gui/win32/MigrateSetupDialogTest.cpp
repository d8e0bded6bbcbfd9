// The migration setup dialog: the vault list, the directory from the resolver, the start gate
// with its hint, the folder picker seam and the ways out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/dialogs/win32/MigrateDialogs.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/DialogDriver.h"

namespace tsn::test::gui {
namespace {

constexpr char16_t kSetupTitle[] = u"迁移旧格式文件（v1→v2）";
// Control ids of the dialog's vault list (a combo box), directory edit, browse button, hint static
// and start button; Select, Type, Entry and the checks all reach the controls through these ids.
constexpr int kListId = 150;
constexpr int kDirId = 151;
constexpr int kBrowseId = 152;
constexpr int kHintId = 153;
constexpr int kStartId = 154;
constexpr char16_t kNormalHint[] = u"仅迁移 v1 旧格式文件；v2 文件自动跳过，失败项记数不中断";
// Shown only while the selected vault is the mounted one and the directory is not empty; with an
// empty directory the normal hint returns, as the gate steps below trace.
constexpr char16_t kMountedHint[] = u"该库当前已挂载：请先卸载再迁移（后备目录有活跃写回缓存）";

// Id, name and a flag: the list labels false rows with "（托管）" and true rows with "（零知识）", and the
// flag comes back as out_.zeroKnowledge.
const std::vector<UiVaultRow> kRows = {
    {"v-alpha", u"工作资料", false},
    {"v-beta", u"照片", true},
    {"v-gamma", u"Gamma", false},
};

// What the folder picker stand-in answers.
std::u16string pickedPath;
// Stands for a cancelled picker: it returns false without touching `path`, so the directory text
// must stay as it was.
bool PickNothing(HWND, std::u16string&) { return false; }
// Stands for a picked folder: it hands back whatever the test put in pickedPath beforehand.
bool PickPath(HWND, std::u16string& path) {
  path = pickedPath;
  return true;
}

class MigrateSetupDialog : public ::testing::Test {
 protected:
  ~MigrateSetupDialog() override { SetPickFolderForTest(nullptr); }

  // Rows and the mounted id are kept in members because the dialog thread's lambda reads them
  // through `this` after Open returns. Returns the window found by its title in this process,
  // which the tests check against null.
  HWND Open(std::vector<UiVaultRow> rows, std::string mounted) {
    rows_ = std::move(rows);
    mounted_ = std::move(mounted);
    dialog_ = std::make_unique<DialogThread>([this] {
      return ShowMigrateSetupDialog(
                 owner_.Handle(), rows_, mounted_,
                 [this](const std::string& id) {
                   asked_.push_back(id);  // on the dialog's thread, read after it answered
                   return u"D:\\vaults\\" + ToUtf16(id);
                 },
                 out_)
                 ? 1
                 : 0;
    });
    return WaitForWindow(kDialogClass, kSetupTitle, GetCurrentProcessId());
  }
  // Blocks until the dialog thread has ended, then reports its result; 1 means the dialog returned
  // true.
  bool Answer() {
    EXPECT_TRUE(dialog_->WaitDone());
    return dialog_->Result() != 0;
  }
  // Selects a list entry as the user does: the list changes and tells the dialog.
  static void Select(HWND dialog, int index) {
    const HWND list = GetDlgItem(dialog, kListId);
    // CB_SETCURSEL alone does not send CBN_SELCHANGE, so the notification is sent by hand; without
    // it the dialog would never load the new vault's directory.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kListId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
  }
  static void Type(HWND dialog, const std::u16string& text) {
    // Setting an edit's text makes it send EN_CHANGE, which is how the start gate and hint see the
    // new text.
    SetDlgItemTextW(dialog, kDirId, sys::WidePtr(text));
  }
  static std::u16string Entry(HWND dialog, int index) {
    const HWND list = GetDlgItem(dialog, kListId);
    // The length excludes the terminator, so the buffer gets one more unit. A negative CB_ERR is
    // clamped to 0, which gives an empty string.
    const auto n = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    std::u16string text(static_cast<size_t>(n > 0 ? n : 0) + 1, u'\0');
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return text;
  }

  TestWindow owner_{u"Owner", 600, 400, 0xF0F0F0};
  std::vector<UiVaultRow> rows_;
  std::string mounted_;
  std::vector<std::string> asked_;
  MigrateSetupResult out_;
  std::unique_ptr<DialogThread> dialog_;
};

TEST_F(MigrateSetupDialog, ListsVaultsAndStartsWithTheChosenOne) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(kRows, "");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ChildCount(dialog), 8);
  EXPECT_TRUE(CentredAndTopmost(dialog));
  EXPECT_EQ(SendDlgItemMessageW(dialog, kListId, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(Entry(dialog, 0), u"工作资料（托管）");
  EXPECT_EQ(Entry(dialog, 1), u"照片（零知识）");
  EXPECT_EQ(Entry(dialog, 2), u"Gamma（托管）");  // unsorted: the rows' order
  // The first row is selected on open, and its directory comes from the resolver, so asked_ begins
  // with "v-alpha".
  EXPECT_EQ(SendDlgItemMessageW(dialog, kListId, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(ControlText(dialog, kDirId), u"D:\\vaults\\v-alpha");
  EXPECT_EQ(ControlText(dialog, kHintId), kNormalHint);
  EXPECT_TRUE(ControlEnabled(dialog, kStartId));
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("opened");

  // Choosing another vault replaces what the user typed with that vault's directory.
  Type(dialog, u"E:\\typed");
  Select(dialog, 1);
  EXPECT_EQ(ControlText(dialog, kDirId), u"D:\\vaults\\v-beta");
  Type(dialog, u"E:\\其他 目录 ");
  ClickButton(GetDlgItem(dialog, kStartId));
  EXPECT_TRUE(Answer());
  EXPECT_EQ(out_.vaultId, "v-beta");
  EXPECT_EQ(out_.name, u"照片");
  EXPECT_TRUE(out_.zeroKnowledge);
  EXPECT_EQ(out_.backingDir, u"E:\\其他 目录 ");  // not trimmed
  EXPECT_TRUE(out_.ok);
  // The resolver is asked once per selection, at open and at Select; pressing start asks it
  // nothing more.
  EXPECT_EQ(asked_, (std::vector<std::string>{"v-alpha", "v-beta"}));
}

TEST_F(MigrateSetupDialog, StartGateFollowsVaultAndDirectory) {
  SKIP_WITHOUT_DISPLAY();
  // "v-gamma" is the third row, index 2, so selecting it tests the mounted case.
  const HWND dialog = Open(kRows, "v-gamma");
  ASSERT_NE(dialog, nullptr);
  struct Step {
    const char* name;
    int select;             // -1: keep the selection
    const char16_t* typed;  // null: keep the directory
    bool enabled;
    const char16_t* hint;
  };
  // The steps run in order, and each one starts from the state the last one left. Two blanks
  // enable start, so the directory is not trimmed. Selecting index 2 loads "D:\vaults\v-gamma" but
  // disables start with the mounted hint. Clearing the text brings back the normal hint, and
  // typing again brings back the mounted one. Index 0 enables start.
  const Step steps[] = {
      {"empty directory", -1, u"", false, kNormalHint},
      {"blanks count as filled", -1, u"  ", true, kNormalHint},
      {"the mounted vault", 2, nullptr, false, kMountedHint},
      {"the mounted vault, no directory", -1, u"", false, kNormalHint},
      {"the mounted vault, directory again", -1, u"D:\\x", false, kMountedHint},
      {"another vault", 0, nullptr, true, kNormalHint},
  };
  for (const Step& s : steps) {
    if (s.select >= 0) Select(dialog, s.select);
    if (s.typed) Type(dialog, s.typed);
    EXPECT_EQ(ControlEnabled(dialog, kStartId), s.enabled) << s.name;
    EXPECT_EQ(ControlText(dialog, kHintId), s.hint) << s.name;
    // Only the step that selects the mounted vault takes a screenshot.
    if (s.hint == kMountedHint && s.select >= 0) {
      const auto shot = Screenshot::Of(dialog);
      ASSERT_TRUE(shot);
      shot->SaveArtifact("mounted");
    }
  }
  // The last step left "v-alpha" selected, and the blank directory is handed back exactly as
  // typed.
  Type(dialog, u"  ");
  ClickButton(GetDlgItem(dialog, kStartId));
  EXPECT_TRUE(Answer());
  EXPECT_EQ(out_.vaultId, "v-alpha");
  EXPECT_EQ(out_.backingDir, u"  ");
}

TEST_F(MigrateSetupDialog, FolderPickerReplacesTheDirectoryOnlyWhenAFolderIsPicked) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(kRows, "");
  ASSERT_NE(dialog, nullptr);
  // Clearing the directory first disables start, so the later check shows that the picked path is
  // what enables it.
  Type(dialog, u"");
  SetPickFolderForTest(&PickNothing);
  ClickButton(GetDlgItem(dialog, kBrowseId));
  EXPECT_EQ(ControlText(dialog, kDirId), u"");
  EXPECT_FALSE(ControlEnabled(dialog, kStartId));
  pickedPath = u"F:\\密文";
  SetPickFolderForTest(&PickPath);
  ClickButton(GetDlgItem(dialog, kBrowseId));
  EXPECT_EQ(ControlText(dialog, kDirId), u"F:\\密文");
  EXPECT_TRUE(ControlEnabled(dialog, kStartId));  // the gate saw the new text
  // Cancel makes the dialog return false.
  ClickButton(GetDlgItem(dialog, IDCANCEL));
  EXPECT_FALSE(Answer());
}

TEST_F(MigrateSetupDialog, WithoutVaultsNothingCanStart) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open({}, "");
  ASSERT_NE(dialog, nullptr);
  // With no rows nothing is selected, so even a filled directory leaves start disabled.
  EXPECT_EQ(SendDlgItemMessageW(dialog, kListId, CB_GETCURSEL, 0, 0), CB_ERR);
  Type(dialog, u"D:\\x");
  EXPECT_FALSE(ControlEnabled(dialog, kStartId));
  EXPECT_EQ(ControlText(dialog, kHintId), kNormalHint);
  // A start command that reaches the dialog anyway does nothing.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kStartId, BN_CLICKED), 0);
  // The window stays open and the resolver was never asked for an id.
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_TRUE(asked_.empty());
  ClickButton(GetDlgItem(dialog, IDCANCEL));
  EXPECT_FALSE(Answer());
}

TEST_F(MigrateSetupDialog, EnterDoesNothingAndClosingLeavesTheRecordAlone) {
  SKIP_WITHOUT_DISPLAY();
  for (const CloseWay& way : kCloseWays) {
    SCOPED_TRACE(way.name);
    // out_ is filled with a sentinel record first, so the checks below can tell that no way of
    // closing wrote to it.
    out_ = MigrateSetupResult{"old", u"旧", true, u"C:\\old", false};
    const HWND dialog = Open(kRows, "");
    ASSERT_NE(dialog, nullptr);
    // Enter does not start the migration. The 300 ms pump gives any reaction to it time to show
    // before the dialog is checked to still be open.
    ASSERT_TRUE(PressKeyIn(dialog, VK_RETURN));
    PumpFor(300);
    EXPECT_TRUE(IsWindow(dialog));
    way.close(dialog);
    EXPECT_FALSE(Answer());
    EXPECT_EQ(out_.vaultId, "old");
    EXPECT_EQ(out_.name, u"旧");
    EXPECT_TRUE(out_.zeroKnowledge);
    EXPECT_EQ(out_.backingDir, u"C:\\old");
    EXPECT_FALSE(out_.ok);
    // Waiting until the window is gone keeps the next iteration's WaitForWindow from finding this
    // dialog again.
    ASSERT_TRUE(WaitForWindowGone(dialog));
  }
}

}  // namespace
}  // namespace tsn::test::gui
