// The vault settings dialog: its gates step by step, its results, the red buttons.
#include <gtest/gtest.h>

#include <string>

#include "gui/dialogs/win32/VaultSettingsDialog.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/DialogDriver.h"

namespace tsn::test::gui {
namespace {

// Control ids of the settings dialog. The arm button must be pressed before the confirm field and
// the delete button become enabled.
constexpr int kNameEditId = 130;
constexpr int kRenameId = 131;
constexpr int kWarningId = 139;
constexpr int kArmId = 140;
constexpr int kConfirmEditId = 141;
constexpr int kDeleteId = 142;

// RGB fills: the full red marks the step that acts next and the pale red the one that does not.
// When the dialog opens, arm is red and delete is pale; once armed, the two swap.
constexpr uint32_t kSettingsRed = 0xD93025;
constexpr uint32_t kPaleRed = 0xF3CDCB;

class VaultSettingsDialog : public ::testing::Test {
 protected:
  HWND Open(const std::u16string& name, bool mounted) {
    result_ = {};
    // Each UTF-16 unit is copied into a wchar_t, which is 16 bits on Windows, so the text arrives
    // unchanged.
    const std::wstring wide(name.begin(), name.end());
    dialog_ = std::make_unique<DialogThread>([this, wide, mounted] {
      return ShowVaultSettingsDialog(owner_.Handle(), wide, mounted, result_);
    });
    return WaitForWindow(kDialogClass, u"", GetCurrentProcessId());
  }
  int Answer() {
    EXPECT_TRUE(dialog_->WaitDone());
    return dialog_->Result();
  }
  // Sets an edit field's text as typing would (the dialog gets EN_CHANGE).
  static void Type(HWND dialog, int id, const std::u16string& text) {
    SetDlgItemTextW(dialog, id, sys::WidePtr(text));
  }
  // The centre of a control in client DIPs of the dialog.
  static std::pair<double, double> CentreDip(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    const double scale = DipScale(dialog);
    return {(r.left + r.right) / 2.0 / scale, (r.top + r.bottom) / 2.0 / scale};
  }
  static ::testing::AssertionResult Fill(const Screenshot& shot, HWND dialog, int id,
                                         uint32_t rgb) {
    // A point left of the centred text, inside the fill.
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    const auto [x, y] = CentreDip(dialog, id);
    const double halfWidth = (r.right - r.left) / 2.0 / DipScale(dialog);
    // Probes 3 DIPs inside the left edge at mid height, which is clear of the centred caption,
    // with a tolerance of 12.
    return shot.Probe(x - halfWidth + 3, y, rgb, 12);
  }

  TestWindow owner_{u"Owner", 500, 400, 0xF0F0F0};
  VaultSettingsResult result_;
  std::unique_ptr<DialogThread> dialog_;
};

TEST_F(VaultSettingsDialog, RenameGateFollowsTheNameField) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(u"Alpha", false);
  ASSERT_NE(dialog, nullptr);
  // Ten child controls.
  EXPECT_EQ(ChildCount(dialog), 10);
  EXPECT_TRUE(CentredAndTopmost(dialog));
  std::u16string caption(64, u'\0');
  caption.resize(GetWindowTextW(dialog, reinterpret_cast<wchar_t*>(caption.data()), 64));
  EXPECT_EQ(caption, u"保险库设置 - Alpha");
  EXPECT_EQ(ControlText(dialog, kNameEditId), u"Alpha");
  EXPECT_FALSE(ControlEnabled(dialog, kRenameId));  // unchanged name
  struct Step {
    std::u16string typed;
    bool enabled;
  };
  const Step steps[] = {
      {u"alpha", true}, {u"Al/pha", false}, {u"Alpha ", false}, {u"Alpha.", false},
      {u"", false},     {u"NUL", false},    {u"Alpha", false},  {u"Beta", true},
  };
  for (const Step& s : steps) {
    Type(dialog, kNameEditId, s.typed);
    EXPECT_EQ(ControlEnabled(dialog, kRenameId), s.enabled) << ToUtf8(s.typed);
  }
  ClickButton(GetDlgItem(dialog, kRenameId));
  EXPECT_EQ(Answer(), 1);
  // The action codes used in these tests are 1 for rename, 4 for delete and 0 for nothing chosen.
  EXPECT_EQ(result_.action, 1);
  EXPECT_EQ(result_.newName, L"Beta");
}

TEST_F(VaultSettingsDialog, DeleteIsArmedThenGatedByTheExactName) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(u"Alpha", false);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(ControlEnabled(dialog, kArmId));
  EXPECT_FALSE(ControlEnabled(dialog, kConfirmEditId));
  EXPECT_FALSE(ControlEnabled(dialog, kDeleteId));
  auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("opened");
  EXPECT_TRUE(Fill(*shot, dialog, kArmId, kSettingsRed));
  EXPECT_TRUE(Fill(*shot, dialog, kDeleteId, kPaleRed));

  ClickButton(GetDlgItem(dialog, kArmId));
  EXPECT_FALSE(ControlEnabled(dialog, kArmId));
  EXPECT_TRUE(ControlEnabled(dialog, kConfirmEditId));
  EXPECT_FALSE(ControlEnabled(dialog, kDeleteId));
  EXPECT_EQ(ControlText(dialog, kWarningId), u"请输入保险库完整名称以确认永久删除（不可撤销）");
  struct Step {
    std::u16string typed;
    bool enabled;
  };
  const Step steps[] = {
      {u"Alph", false}, {u"Alpha", true},  {u"Alpha ", false},
      {u"alpha", false}, {u" Alpha", false}, {u"Alpha", true},
  };
  for (const Step& s : steps) {
    Type(dialog, kConfirmEditId, s.typed);
    EXPECT_EQ(ControlEnabled(dialog, kDeleteId), s.enabled) << ToUtf8(s.typed);
  }
  shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("armed");
  EXPECT_TRUE(Fill(*shot, dialog, kArmId, kPaleRed));
  EXPECT_TRUE(Fill(*shot, dialog, kDeleteId, kSettingsRed));
  ClickButton(GetDlgItem(dialog, kDeleteId));
  EXPECT_EQ(Answer(), 4);
  EXPECT_EQ(result_.action, 4);
  EXPECT_TRUE(result_.newName.empty());
}

TEST_F(VaultSettingsDialog, WhileMountedOnlyRenameIsOffered) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(u"Alpha", true);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(ControlEnabled(dialog, kArmId));
  EXPECT_FALSE(ControlEnabled(dialog, kConfirmEditId));
  EXPECT_FALSE(ControlEnabled(dialog, kDeleteId));
  EXPECT_EQ(ControlText(dialog, kWarningId), u"挂载中：删除需先卸载（重命名不受影响）");
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("mounted");
  Type(dialog, kNameEditId, u"Gamma");
  ClickButton(GetDlgItem(dialog, kRenameId));
  EXPECT_EQ(Answer(), 1);
  EXPECT_EQ(result_.newName, L"Gamma");
}

TEST_F(VaultSettingsDialog, ALongNameIsCutInTheCaptionAndStillDeletable) {
  SKIP_WITHOUT_DISPLAY();
  // A 70-character name: the caption keeps the first 49 characters and adds "...", while the name
  // field holds the whole name.
  const std::u16string name(70, u'n');
  const HWND dialog = Open(name, false);
  ASSERT_NE(dialog, nullptr);
  std::u16string caption(128, u'\0');
  caption.resize(GetWindowTextW(dialog, reinterpret_cast<wchar_t*>(caption.data()), 128));
  EXPECT_EQ(caption, u"保险库设置 - " + std::u16string(49, u'n') + u"...");
  EXPECT_EQ(ControlText(dialog, kNameEditId), name);
  ClickButton(GetDlgItem(dialog, kArmId));
  // Pasting respects the field's limit, as typing does.
  const HWND confirm = GetDlgItem(dialog, kConfirmEditId);
  SendMessageW(confirm, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(sys::WidePtr(name)));
  // The pasted name comes back whole, so the confirm field's limit admits at least 70 characters.
  EXPECT_EQ(ControlText(dialog, kConfirmEditId), name);
  ASSERT_TRUE(ControlEnabled(dialog, kDeleteId));
  ClickButton(GetDlgItem(dialog, kDeleteId));
  EXPECT_EQ(Answer(), 4);
}

TEST_F(VaultSettingsDialog, EnterDoesNothingAndClosingChoosesNothing) {
  SKIP_WITHOUT_DISPLAY();
  // Enter must not rename, even with a valid new name typed in. Every way of closing must give
  // action 0 and an empty newName.
  for (const CloseWay& way : kCloseWays) {
    SCOPED_TRACE(way.name);
    const HWND dialog = Open(u"Alpha", false);
    ASSERT_NE(dialog, nullptr);
    Type(dialog, kNameEditId, u"Beta");  // a valid new name, never confirmed
    ASSERT_TRUE(PressKeyIn(dialog, VK_RETURN));
    PumpFor(300);
    EXPECT_TRUE(IsWindow(dialog));
    way.close(dialog);
    EXPECT_EQ(Answer(), 0);
    EXPECT_EQ(result_.action, 0);
    EXPECT_TRUE(result_.newName.empty());
    ASSERT_TRUE(WaitForWindowGone(dialog));
  }
}

}  // namespace
}  // namespace tsn::test::gui
