// The password prompt, run from a worker thread over a window of the test's thread.
#include <gtest/gtest.h>

#include <string>

#include "gui/app/ZkPassword.h"
#include "gui/app/win32/GuiPromptKek.h"
#include "gui/dialogs/win32/PasswordDialog.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/DialogDriver.h"
#include "tests/support/ScopedEnv.h"

namespace tsn::test::gui {
namespace {

// WaitForWindow finds the prompt by this title, so it has to match the title passed to
// PromptPassword.
constexpr char16_t kPasswordTitle[] = u"输入安全密码";
constexpr int kEditId = 100;

class PasswordDialog : public ::testing::Test {
 protected:
  // Opens the prompt over the owner window; `out` starts as `initial`.
  HWND Open(const std::string& initial) {
    // out_ is set before the thread starts; the cancel test shows it keeps this value unless OK is
    // pressed.
    out_ = initial;
    dialog_ = std::make_unique<DialogThread>([this] {
      return PromptPassword(owner_.Handle(), sys::WidePtr(kPasswordTitle), L"请输入保险库的安全密码",
                            out_)
                 ? 1
                 : 0;
    });
    return WaitForWindow(kDialogClass, kPasswordTitle, GetCurrentProcessId());
  }
  // Waits for the prompt to return; its result.
  bool Answer() {
    EXPECT_TRUE(dialog_->WaitDone());
    return dialog_->Result() != 0;
  }

  TestWindow owner_{u"Owner", 400, 300, 0xF0F0F0};
  std::string out_;
  // Filled by GuiPromptKek in the vault-name test; set to "unset" beforehand so the check can see
  // it was cleared.
  std::string err_;  // of the password callback
  std::unique_ptr<DialogThread> dialog_;
};

TEST_F(PasswordDialog, OkFollowsTheFieldAndTheAnswerIsUtf8) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open("previous");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowEnabled(owner_.Handle()));  // the modal loop disables its owner
  EXPECT_EQ(ChildCount(dialog), 4);
  EXPECT_TRUE(CentredAndTopmost(dialog));
  // The first child is the prompt static. Its id masked to 16 bits is all ones, the usual
  // IDC_STATIC value of -1.
  const HWND prompt = GetWindow(dialog, GW_CHILD);
  EXPECT_EQ(GetDlgCtrlID(prompt) & 0xFFFF, 0xFFFF);
  std::u16string shown(64, u'\0');
  // GetWindowTextW returns how many units it copied, so the buffer is cut to that length.
  shown.resize(GetWindowTextW(prompt, reinterpret_cast<wchar_t*>(shown.data()), 64));
  EXPECT_EQ(shown, u"请输入保险库的安全密码");
  // OK stays disabled while the field is empty.
  EXPECT_FALSE(ControlEnabled(dialog, IDOK));

  // Synthesised input is handled asynchronously, hence WaitUntil. One character enables OK and a
  // backspace disables it again.
  ASSERT_TRUE(SendText(u"密"));
  ASSERT_TRUE(WaitUntil([&] { return ControlEnabled(dialog, IDOK); }));
  ASSERT_TRUE(SendKey(VK_BACK));
  ASSERT_TRUE(WaitUntil([&] { return !ControlEnabled(dialog, IDOK); }));

  const std::u16string typed = u"密码 ab€";
  ASSERT_TRUE(SendText(typed));
  // The wait compares UTF-16 lengths, and each character typed here is one unit.
  ASSERT_TRUE(WaitUntil([&] { return GetWindowTextLengthW(GetDlgItem(dialog, kEditId)) ==
                                     static_cast<int>(typed.size()); }));
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("typed");

  ClickButton(GetDlgItem(dialog, IDOK));
  EXPECT_TRUE(Answer());
  // The answer must be the UTF-8 form of the typed text, not UTF-16.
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
    // The prompt closed without OK, so "secret" never reached out_.
    EXPECT_EQ(out_, "previous");
    ASSERT_TRUE(WaitForWindowGone(dialog));
    // The finished thread is dropped before the next Open makes a new one.
    dialog_.reset();
  }
}

// The prompt's text and whether all of it shows in the static: its lines, broken as the static
// breaks them in its own font, no wider and no taller than the static.
struct PromptShown {
  std::u16string text;
  bool whole = false;
  bool ampersandAsItself = false;
};
// The text is measured in the static's own font and at its client width. DT_CALCRECT only extends
// `need` downward to fit the wrapped lines, and draws nothing. `whole` holds only if the result
// fits both dimensions of the client area. DT_NOPREFIX makes '&' count as a character, matching
// the SS_NOPREFIX check.
PromptShown ReadPrompt(HWND dialog) {
  const HWND prompt = GetWindow(dialog, GW_CHILD);
  PromptShown shown;
  wchar_t text[512] = {};
  const int n = GetWindowTextW(prompt, text, 512);
  shown.text = sys::FromWide(text, n > 0 ? static_cast<size_t>(n) : 0);
  shown.ampersandAsItself = (GetWindowLongW(prompt, GWL_STYLE) & SS_NOPREFIX) != 0;
  RECT box{};
  GetClientRect(prompt, &box);
  const HDC dc = GetDC(prompt);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(prompt, WM_GETFONT, 0, 0)));
  RECT need{0, 0, box.right, 0};
  DrawTextW(dc, text, n, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  ReleaseDC(prompt, dc);
  shown.whole = need.right <= box.right && need.bottom <= box.bottom;
  return shown;
}

// The prompt as the mount and migration jobs show it, for names of every length.
TEST_F(PasswordDialog, TheVaultsNameShowsAsItIsAndTheQuestionAlwaysShows) {
  SKIP_WITHOUT_DISPLAY();
  ScopedEnv noPassword(kZkPasswordVariable, std::nullopt);
  std::u16string family;
  // 15 copies of four characters make the 60-character name.
  for (int i = 0; i < 15; ++i) family += u"家庭照片";
  const struct {
    const char* what;
    std::string name;
    bool shortened;
  } cases[] = {
      {"an ampersand", "Photos & Scans", false},
      {"60 Chinese characters", ToUtf8(family), true},
      {"64 letters without a blank", std::string(64, 'W'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KdfParams cheap;
    cheap.m = 64;
    cheap.t = 1;
    err_ = "unset";
    // The name is captured by value because the loop variable `c` changes before the thread
    // finishes; `kek` is just a local output buffer.
    dialog_ = std::make_unique<DialogThread>([this, name = c.name, cheap] {
      unsigned char kek[32];
      return GuiPromptKek(owner_.Handle(), name, cheap, kek, err_) ? 1 : 0;
    });
    const HWND dialog = WaitForWindow(kDialogClass, kZkPromptTitle, GetCurrentProcessId());
    ASSERT_NE(dialog, nullptr);
    const PromptShown shown = ReadPrompt(dialog);
    EXPECT_TRUE(shown.whole) << ToUtf8(shown.text);
    EXPECT_TRUE(shown.ampersandAsItself);
    // Whatever the name, the prompt ends with a line break and this question.
    const std::u16string question = u"\n请输入安全密码：";
    ASSERT_GE(shown.text.size(), question.size());
    EXPECT_EQ(shown.text.substr(shown.text.size() - question.size()), question);
    const std::u16string name = ToUtf16(c.name);
    if (c.shortened) {
      // rfind(…, 0) == 0 is a starts-with test. A long name is cut to a prefix that keeps at least
      // its first 8 units, followed by an ellipsis and the closing bracket.
      EXPECT_EQ(shown.text.rfind(u"保险库「" + name.substr(0, 8), 0), 0u) << ToUtf8(shown.text);
      EXPECT_NE(shown.text.find(u"…」"), std::u16string::npos) << ToUtf8(shown.text);
    } else {
      // A short name goes through unchanged, '&' included, so the text equals ZkPromptText's.
      EXPECT_EQ(shown.text, ZkPromptText(c.name));
    }
    const auto shot = Screenshot::Of(dialog);
    ASSERT_TRUE(shot);
    shot->SaveArtifact(c.shortened ? "long-name" : "ampersand");
    ClickButton(GetDlgItem(dialog, IDCANCEL));
    EXPECT_FALSE(Answer());
    // Cancelling returns false and leaves no error text.
    EXPECT_EQ(err_, "");
    ASSERT_TRUE(WaitForWindowGone(dialog));
    dialog_.reset();
  }
}

}  // namespace
}  // namespace tsn::test::gui
