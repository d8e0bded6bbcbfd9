// The update prompt (normal and important releases, every answer) and the download dialog
// (records posted by a scripted thread, the result record, the cancel protocol).
#include <gtest/gtest.h>

#include <string>

#include "gui/dialogs/win32/UpdateDialogs.h"
#include "tests/gui/ProgressRecords.h"
#include "tests/gui/win32/ProgressDriver.h"

namespace tsn::test::gui {
namespace {

// The prompt is found by this caption. The tests show that kImportantId exists only for important
// releases and kSkipId only for normal ones.
constexpr char16_t kPromptTitle[] = u"检查更新 - 岚匣加密磁盘";
constexpr int kHeadlineId = 170;
constexpr int kVersionId = 171;
constexpr int kNotesId = 172;
constexpr int kImportantId = 173;
constexpr int kUpgradeId = 174;
constexpr int kLaterId = 175;
constexpr int kSkipId = 176;

// The test passes this caption to ShowUpdateDownloadDialog, and the tests find the window by it.
constexpr char16_t kDownloadTitle[] = u"下载升级包 v5.1.0";
constexpr int kDownloadFileId = 180;
constexpr int kDownloadStatusId = 181;
constexpr int kDownloadButtonId = 182;
constexpr int kDownloadBarId = 183;
// The message that carries progress records to the download dialog; the fixture's Post sends
// records with it.
constexpr UINT kDownloadRecordMessage = WM_APP + 105;

// 12345678 bytes is shown as "11.8 MB": 12345678 / 1048576 is about 11.77, which rounds to 11.8.
// The .invalid domain never resolves, and the prompt tests never download anything.
UpdateInfo Release(bool force, std::string notes) {
  UpdateInfo info;
  info.version = "5.1.0";
  info.buildNo = 51000;
  info.url = "https://example.invalid/p.zip";
  info.fileSize = 12345678;
  info.force = force;
  info.notes = std::move(notes);
  return info;
}

class UpdatePrompt : public ::testing::Test {
 protected:
  // The modal prompt runs on its own DialogThread so the test thread can drive it. info_ is kept
  // as a member so the thread still has it after Open returns. A null current version shows as a
  // bare "v".
  HWND Open(const UpdateInfo& info, const char* current = "5.0.7") {
    info_ = info;
    dialog_ = std::make_unique<DialogThread>(
        [this, current] { return ShowUpdatePromptDialog(owner_.Handle(), info_, current); });
    return WaitForWindow(kDialogClass, kPromptTitle, GetCurrentProcessId());
  }
  // Blocks until the dialog thread has ended, then returns the dialog's return value.
  int Answer() {
    EXPECT_TRUE(dialog_->WaitDone());
    return dialog_->Result();
  }

  TestWindow owner_{u"Owner", 600, 400, 0xF0F0F0};
  UpdateInfo info_;
  std::unique_ptr<DialogThread> dialog_;
};

TEST_F(UpdatePrompt, NormalReleaseOffersThreeAnswers) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(Release(false, "修复：挂载更稳定\r\n新增：迁移进度"));
  ASSERT_NE(dialog, nullptr);
  // Six controls: headline, version line, notes and three buttons, with no important-release line.
  EXPECT_EQ(ChildCount(dialog), 6);
  EXPECT_TRUE(CentredAndTopmost(dialog));
  EXPECT_EQ(ControlText(dialog, kHeadlineId), u"发现新版本 v5.1.0");
  EXPECT_EQ(ControlText(dialog, kVersionId), u"当前版本 v5.0.7  →  新版本 v5.1.0，升级包 11.8 MB");
  EXPECT_EQ(ControlText(dialog, kNotesId), u"修复：挂载更稳定\r\n新增：迁移进度");
  EXPECT_EQ(GetDlgItem(dialog, kImportantId), nullptr);
  EXPECT_EQ(ControlText(dialog, kUpgradeId), u"立即升级");
  EXPECT_EQ(ControlText(dialog, kLaterId), u"以后再说");
  EXPECT_EQ(ControlText(dialog, kSkipId), u"跳过此版本");
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  // Focus belongs to the dialog's own thread, so it is read from that thread's GUI info; GetFocus
  // on the test thread would not see it.
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &focus));
  EXPECT_EQ(focus.hwndFocus, GetDlgItem(dialog, kNotesId));  // the first tab stop
  // The 99 seeds prove that EM_GETSEL really wrote both ends of the selection.
  DWORD selStart = 99;
  DWORD selEnd = 99;
  SendDlgItemMessageW(dialog, kNotesId, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                      reinterpret_cast<LPARAM>(&selEnd));
  EXPECT_EQ(selStart, 0u) << "the notes open with nothing selected";
  EXPECT_EQ(selEnd, 0u) << "the notes open with nothing selected";
  // The server's texts show an "&" as itself.
  for (int id : {kHeadlineId, kVersionId}) {
    // SS_NOPREFIX stops a static control from treating "&" as a mnemonic marker.
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & SS_NOPREFIX) << id;
  }
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("normal");
  ClickButton(GetDlgItem(dialog, kSkipId));
  // Skip answers 1, upgrade answers 2, and every other way out answers 0 (see
  // EveryWayOutGivesItsAnswer).
  EXPECT_EQ(Answer(), 1);
}

// A package of a few bytes says its size in bytes, not "0.0 MB".
TEST_F(UpdatePrompt, ATinyPackageShowsItsSizeInBytes) {
  SKIP_WITHOUT_DISPLAY();
  UpdateInfo info = Release(false, "");
  info.fileSize = 137;
  const HWND dialog = Open(info);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ControlText(dialog, kVersionId), u"当前版本 v5.0.7  →  新版本 v5.1.0，升级包 137 B");
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("tiny");
  ClickButton(GetDlgItem(dialog, kLaterId));
  Answer();
}

TEST_F(UpdatePrompt, ImportantReleaseCannotBeSkipped) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(Release(true, ""), nullptr);
  ASSERT_NE(dialog, nullptr);
  // Still six controls: the important-release line takes the skip button's place.
  EXPECT_EQ(ChildCount(dialog), 6);
  EXPECT_EQ(ControlText(dialog, kHeadlineId), u"发现新版本 v5.1.0（重要更新）");
  EXPECT_EQ(ControlText(dialog, kVersionId), u"当前版本 v  →  新版本 v5.1.0，升级包 11.8 MB");
  EXPECT_EQ(ControlText(dialog, kImportantId), u"该版本包含重要修复，建议尽快升级");
  EXPECT_EQ(ControlText(dialog, kNotesId), u"（无更新说明）");
  EXPECT_EQ(GetDlgItem(dialog, kSkipId), nullptr);
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("important");
  ClickButton(GetDlgItem(dialog, kUpgradeId));
  EXPECT_EQ(Answer(), 2);
}

TEST_F(UpdatePrompt, EveryWayOutGivesItsAnswer) {
  SKIP_WITHOUT_DISPLAY();
  struct Way {
    const char* name;
    void (*leave)(HWND dialog);
    int answer;
  };
  // Escape and the close box give the same 0 as "later", so the caller cannot tell them apart from
  // a deferral.
  const Way ways[] = {
      {"upgrade", [](HWND d) { ClickButton(GetDlgItem(d, kUpgradeId)); }, 2},
      {"later", [](HWND d) { ClickButton(GetDlgItem(d, kLaterId)); }, 0},
      {"skip", [](HWND d) { ClickButton(GetDlgItem(d, kSkipId)); }, 1},
      {"esc", [](HWND d) { PressKeyIn(d, VK_ESCAPE); }, 0},
      {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, 0},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way opens a fresh dialog. Waiting for the old one to be gone first keeps WaitForWindow,
    // which looks by caption, from finding the previous dialog.
    const HWND dialog = Open(Release(false, "notes"));
    ASSERT_NE(dialog, nullptr);
    way.leave(dialog);
    EXPECT_EQ(Answer(), way.answer);
    ASSERT_TRUE(WaitForWindowGone(dialog));
  }
}

using test::DownloadFinal;
using test::DownloadRecord;

// The base class takes the caption, the record message, the status control and a final record; the
// final record given here is a failed one with empty text.
class UpdateDownloadDialog : public ProgressDialogTest<DownloadProgMsg> {
 protected:
  UpdateDownloadDialog()
      : ProgressDialogTest(kDownloadTitle, kDownloadRecordMessage, kDownloadStatusId, DownloadFinal(false, u"")) {}

  // result_ is cleared for each run. The dialog sets flag when cancel is asked, and the tests read
  // it. Run supplies the Registry the dialog uses to tell its own run's records from others.
  HWND Open(std::shared_ptr<std::atomic<bool>> flag) {
    result_ = {};
    return Run([this, flag](Registry records) {
      ShowUpdateDownloadDialog(owner_.Handle(), kDownloadTitle, flag, std::move(records),
                               started_.Callback(), result_);
    });
  }

  UpdateDownloadResult result_;
};

TEST_F(UpdateDownloadDialog, ShowsSizesPercentAndAFailedOutcome) {
  SKIP_WITHOUT_DISPLAY();
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  const HWND dialog = Open(flag);
  ASSERT_NE(dialog, nullptr);
  ExpectOpened(dialog, 3, u"连接中…", kDownloadButtonId, kDownloadBarId, 1000);
  KeepShot(dialog, "connecting");
  for (int id : {kDownloadFileId, kDownloadStatusId}) {  // failure texts show an "&" as itself
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & SS_NOPREFIX) << id;
  }

  // The bar's range is 0 to 1000 and positions are truncated: 1234567 / 12345678 * 1000 is 99.99,
  // so the bar shows 99. The percentage is truncated the same way and shows 9%.
  ASSERT_TRUE(Post(dialog, DownloadRecord(1234567, 12345678), u"1.2 MB / 11.8 MB（9%）"));
  EXPECT_EQ(ReadBar(dialog, kDownloadBarId).pos, 99);
  // 6000000 / 12345678 * 1000 is 486.0, which gives 486. Its 48.6% is shown as 48%.
  ASSERT_TRUE(Post(dialog, DownloadRecord(6000000, 12345678), u"5.7 MB / 11.8 MB（48%）"));
  EXPECT_EQ(ReadBar(dialog, kDownloadBarId).pos, 486);
  auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("receiving");
  // With the fill at about 48.6%, the pixel at 20% lies inside the fill and the pixel at 80% lies
  // outside it, so the two must differ.
  EXPECT_NE(BarPixel(*shot, dialog, kDownloadBarId, 0.2), BarPixel(*shot, dialog, kDownloadBarId, 0.8));
  // A total of 0 means the size is unknown: only the bytes received are shown, and the bar keeps
  // its last position.
  ASSERT_TRUE(Post(dialog, DownloadRecord(1234567, 0), u"1.2 MB / 未知大小"));
  EXPECT_EQ(ReadBar(dialog, kDownloadBarId).pos, 486);  // unknown size: the bar stays
  KeepShot(dialog, "unknown-size");
  ASSERT_TRUE(Post(dialog, DownloadRecord(12345678, 12345678), u"11.8 MB / 11.8 MB（100%）"));
  EXPECT_EQ(ReadBar(dialog, kDownloadBarId).pos, 1000);
  EXPECT_EQ(ControlText(dialog, kDownloadFileId), u"");

  // The failed final record changes the button to "关闭" and re-enables it, but leaves the bar at
  // 1000.
  ASSERT_TRUE(Post(dialog, DownloadFinal(false, u"下载失败：校验不一致"), u"下载失败：校验不一致"));
  EXPECT_EQ(ControlText(dialog, kDownloadFileId), u"");
  EXPECT_EQ(ControlText(dialog, kDownloadButtonId), u"关闭");
  EXPECT_TRUE(ControlEnabled(dialog, kDownloadButtonId));
  EXPECT_EQ(ReadBar(dialog, kDownloadBarId).pos, 1000);
  KeepShot(dialog, "failed");
  ClickButton(GetDlgItem(dialog, kDownloadButtonId));
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(result_.ok);
  EXPECT_FALSE(result_.cancelled);
  EXPECT_EQ(result_.error, u"下载失败：校验不一致");
  // No cancel was asked, so the flag stays false.
  EXPECT_FALSE(flag->load());
}

TEST_F(UpdateDownloadDialog, CancelIsRecordedAndTheFinalRecordStillDecides) {
  SKIP_WITHOUT_DISPLAY();
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  const HWND dialog = Open(flag);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(Post(dialog, DownloadRecord(1234567, 12345678), u"1.2 MB / 11.8 MB（9%）"));
  ASSERT_TRUE(PressKeyIn(dialog, VK_ESCAPE));  // neither cancels nor closes
  PumpFor(300);
  EXPECT_FALSE(flag->load());

  // During a download, the button sets the flag. The dialog then disables the button and shows
  // "取消中…", while the status keeps the last record's text.
  ClickButton(GetDlgItem(dialog, kDownloadButtonId));
  ASSERT_TRUE(WaitUntil([&] { return flag->load(); }));
  ASSERT_TRUE(WaitUntil([&] { return ControlText(dialog, kDownloadButtonId) == u"取消中…"; }));
  EXPECT_FALSE(ControlEnabled(dialog, kDownloadButtonId));
  EXPECT_EQ(ControlText(dialog, kDownloadStatusId), u"1.2 MB / 11.8 MB（9%）");
  // The close box is ignored while a cancel is pending; the dialog waits for the final record.
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  PumpFor(300);
  EXPECT_TRUE(IsWindow(dialog));
  KeepShot(dialog, "cancelling");

  // The download completed before the thread saw the flag: both are reported.
  ASSERT_TRUE(Post(dialog, DownloadFinal(true, u"下载完成"), u"下载完成"));
  EXPECT_EQ(ControlText(dialog, kDownloadButtonId), u"关闭");
  // Even after the final record, Escape does not close the dialog; the close box and the button
  // do.
  ASSERT_TRUE(PressKeyIn(dialog, VK_ESCAPE));
  PumpFor(300);
  EXPECT_TRUE(IsWindow(dialog));
  KeepShot(dialog, "finished");
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(result_.ok);
  EXPECT_TRUE(result_.cancelled);
  EXPECT_EQ(result_.error, u"");
}

TEST_F(UpdateDownloadDialog, IgnoresMessagesThatNameNoRecordOfItsRun) {
  SKIP_WITHOUT_DISPLAY();
  const HWND dialog = Open(std::make_shared<std::atomic<bool>>(false));
  ASSERT_NE(dialog, nullptr);
  // The driver posts records that this run's Registry does not name and checks they change
  // nothing, along with this run's own records. Afterwards the bar stands at 486, the position
  // from this run's last record.
  ExpectForeignKeysIgnored(dialog, DownloadFinal(true, u"下载完成"),
                           DownloadRecord(1234567, 12345678), u"1.2 MB / 11.8 MB（9%）",
                           DownloadRecord(6000000, 12345678), u"5.7 MB / 11.8 MB（48%）",
                           kDownloadButtonId);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ReadBar(dialog, kDownloadBarId).pos, 486);
  ASSERT_TRUE(Post(dialog, DownloadFinal(false, u"下载失败：连接中断"), u"下载失败：连接中断"));
  ClickButton(GetDlgItem(dialog, kDownloadButtonId));
  EXPECT_TRUE(Ended());
  // A foreign final record reporting success was posted earlier, but it did not decide the result.
  EXPECT_FALSE(result_.ok);  // only this run's own final record decided
  EXPECT_EQ(result_.error, u"下载失败：连接中断");
}

}  // namespace
}  // namespace tsn::test::gui
