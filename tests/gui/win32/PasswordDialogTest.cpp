// The password prompt, run from a worker thread over a window of the test's thread.
#include <gtest/gtest.h>

#include <string>

#include "gui/dialogs/win32/PasswordDialog.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/DialogDriver.h"

namespace tsn::test::gui {
namespace {

constexpr char16_t kTitle[] = u"输入安全密码";
constexpr int kEditId = 100;

class PasswordDialog : public ::testing::Test {
 protected:
  // Opens the prompt over the owner window; `out` starts as `initial`.
  HWND Open(const std::string& initial) {
    out_ = initial;
    dialog_ = std::make_unique<DialogThread>([this] {
      return PromptPassword(owner_.Handle(), sys::WidePtr(kTitle), L"请输入保险库的安全密码",
                            out_)
                 ? 1
                 : 0;
    });
    return WaitForWindow(kDialogClass, kTitle, GetCurrentProcessId());
  }
  // Waits for the prompt to return; its result.
  bool Answer() {
    EXPECT_TRUE(dialog_->WaitDone());
    return dialog_->Result() != 0;
  }

  TestWindow owner_{u"Owner", 400, 300, 0xF0F0F0};
  std::string out_;
  std::unique_ptr<DialogThread> dialog_;
};

TEST_F(PasswordDialog, OkFollowsTheFieldAndTheAnswerIsUtf8) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open("previous");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowEnabled(owner_.Handle()));  // the modal loop disables its owner
  EXPECT_EQ(ChildCount(dialog), 4);
  EXPECT_TRUE(CentredAndTopmost(dialog));
  const HWND prompt = GetWindow(dialog, GW_CHILD);
  EXPECT_EQ(GetDlgCtrlID(prompt) & 0xFFFF, 0xFFFF);
  std::u16string shown(64, u'\0');
  shown.resize(GetWindowTextW(prompt, reinterpret_cast<wchar_t*>(shown.data()), 64));
  EXPECT_EQ(shown, u"请输入保险库的安全密码");
  EXPECT_FALSE(ControlEnabled(dialog, IDOK));

  ASSERT_TRUE(SendText(u"密"));
  ASSERT_TRUE(WaitUntil([&] { return ControlEnabled(dialog, IDOK); }));
  ASSERT_TRUE(SendKey(VK_BACK));
  ASSERT_TRUE(WaitUntil([&] { return !ControlEnabled(dialog, IDOK); }));

  const std::u16string typed = u"密码 ab€";
  ASSERT_TRUE(SendText(typed));
  ASSERT_TRUE(WaitUntil([&] { return GetWindowTextLengthW(GetDlgItem(dialog, kEditId)) ==
                                     static_cast<int>(typed.size()); }));
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("typed");

  ClickButton(GetDlgItem(dialog, IDOK));
  EXPECT_TRUE(Answer());
  EXPECT_EQ(out_, "\xE5\xAF\x86\xE7\xA0\x81 ab\xE2\x82\xAC");
  EXPECT_TRUE(WaitForWindowGone(dialog));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(owner_.Handle()) != FALSE; }));
}

TEST_F(PasswordDialog, TheFieldTakesAtMost256Units) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open("");
  ASSERT_NE(dialog, nullptr);
  const HWND edit = GetDlgItem(dialog, kEditId);
  // A pasted longer text is cut at the limit.
  const std::u16string pasted = std::u16string(250, u'x') + std::u16string(50, u'y');
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(sys::WidePtr(pasted)));
  EXPECT_EQ(GetWindowTextLengthW(edit), 256);
  // A typed character beyond it is refused.
  SendMessageW(edit, WM_CHAR, u'z', 0);
  EXPECT_EQ(ControlText(dialog, kEditId), pasted.substr(0, 256));
  ClickButton(GetDlgItem(dialog, IDOK));
  EXPECT_TRUE(Answer());
  EXPECT_EQ(out_, ToUtf8(pasted.substr(0, 256)));
}

TEST_F(PasswordDialog, CancelEscAndTheCloseBoxLeaveTheOutputAlone) {
  SKIP_WITHOUT_DISPLAY();
  for (const CloseWay& way : kCloseWays) {
    SCOPED_TRACE(way.name);
    const HWND dialog = Open("previous");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(SendText(u"secret"));
    ASSERT_TRUE(WaitUntil([&] { return ControlEnabled(dialog, IDOK); }));
    way.close(dialog);
    EXPECT_FALSE(Answer());
    EXPECT_EQ(out_, "previous");
    ASSERT_TRUE(WaitForWindowGone(dialog));
    dialog_.reset();
  }
}

}  // namespace
}  // namespace tsn::test::gui
