// The migration progress dialog: the job's records as a scripted thread posts them, the bar,
// and the cancel protocol (the dialog ends only after the final record).
#include <gtest/gtest.h>

#include <string>

#include "gui/dialogs/win32/MigrateDialogs.h"
#include "tests/gui/ProgressRecords.h"
#include "tests/gui/win32/ProgressDriver.h"

namespace tsn::test::gui {
namespace {

// The window title both opens the dialog in Open and is handed to the fixture, so the two must
// match for the fixture to work with the dialog it opened.
constexpr char16_t kProgressTitle[] = u"迁移旧格式 - 工作资料";
constexpr int kFileId = 160;
constexpr int kStatusId = 161;
constexpr int kButtonId = 162;
constexpr int kBarId = 163;
// The fixture's Post sends each scripted record to the dialog with this message number.
constexpr UINT kRecordMessage = WM_APP + 104;

using test::MigrateFinal;
using test::MigrateRecord;

// The heading, the first control (its id is -1).
std::u16string Heading(HWND dialog) {
  wchar_t text[128] = {};
  // GW_CHILD yields the dialog's first child, which these tests treat as the heading;
  // GetWindowTextW copies at most 127 characters and returns 0 when it fails, so n is never above
  // 127.
  const int n = GetWindowTextW(GetWindow(dialog, GW_CHILD), text, 128);
  // On Windows wchar_t is 16-bit UTF-16, so the buffer can be read as char16_t; the clamp turns
  // any count below 1 into an empty string.
  return std::u16string(reinterpret_cast<const char16_t*>(text), n > 0 ? n : 0);
}

// Each test opens one dialog through Open, feeds it records with Post and then waits for it to
// end.
class MigrateProgressDialog : public ProgressDialogTest<MigrateProgMsg> {
 protected:
  MigrateProgressDialog()
      : ProgressDialogTest(kProgressTitle, kRecordMessage, kStatusId, MigrateFinal(0, u"")) {}

  HWND Open(std::shared_ptr<std::atomic<bool>> flag, bool withStart = true) {
    // Without a start callback an empty std::function goes to the dialog, and started_.calls stays
    // 0, as the last test checks.
    std::function<void(HWND)> start = withStart ? started_.Callback() : nullptr;
    // Run supplies the Registry of records, which is moved into the dialog call.
    return Run([this, flag, start](Registry records) {
      ShowMigrateProgressDialog(owner_.Handle(), kProgressTitle, flag, std::move(records), start);
    });
  }
};

TEST_F(MigrateProgressDialog, ShowsScanMigrationAndFinalRecords) {
  SKIP_WITHOUT_DISPLAY();
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  const HWND dialog = Open(flag);
  ASSERT_NE(dialog, nullptr);
  ExpectOpened(dialog, 4, u"准备中…", kButtonId, kBarId, 1);
  EXPECT_EQ(Heading(dialog), u"正在迁移 v1 旧格式文件（单文件原子替换，取消安全）");
  KeepShot(dialog, "preparing");
  for (int id : {kFileId, kStatusId}) {  // paths and errors show an "&" as itself
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & SS_NOPREFIX) << id;
  }

  ASSERT_TRUE(Post(dialog, MigrateRecord(1, 7, 2, 0, 0, 0, u"D:\\v\\a\\scan.bin"),
                   u"扫描中：已枚举 7 个文件，命中 v1 候选 2"));
  EXPECT_EQ(ControlText(dialog, kFileId), u"D:\\v\\a\\scan.bin");
  // While scanning, the candidate total is not yet known, so the bar reads {0, 1, 0}.
  EXPECT_EQ(ReadBar(dialog, kBarId), (BarState{0, 1, 0}));
  KeepShot(dialog, "scanning");

  // This path is 18 + 12 + 1 + 80 + 7 = 118 characters long.
  const std::u16string longPath = u"D:\\vaults\\v-alpha\\" + std::u16string(12, u'd') + u"\\" +
                                  std::u16string(80, u'x') + u"\\文件.bin";
  // The status text shows where the fields land: 4 candidates, 2 processed, 1 migrated, 1 failed;
  // so the bar becomes {0, 4, 2}.
  ASSERT_TRUE(Post(dialog, MigrateRecord(2, 9, 4, 2, 1, 1, longPath),
                   u"候选 4 / 已处理 2（已迁移 1，失败 1）"));
  EXPECT_EQ(ControlText(dialog, kFileId), longPath);  // shortened only on the screen
  EXPECT_EQ(ReadBar(dialog, kBarId), (BarState{0, 4, 2}));
  auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("migrating");
  // Half the bar is filled: its left end differs from its right end.
  EXPECT_NE(BarPixel(*shot, dialog, kBarId, 0.2), BarPixel(*shot, dialog, kBarId, 0.8));

  ASSERT_TRUE(Post(dialog, MigrateFinal(4, u"迁移完成：4 个文件已升级为 v2（共扫描 9 个文件）"),
                   u"迁移完成：4 个文件已升级为 v2（共扫描 9 个文件）"));
  EXPECT_EQ(ControlText(dialog, kFileId), u"");
  EXPECT_EQ(ControlText(dialog, kButtonId), u"关闭");
  EXPECT_TRUE(ControlEnabled(dialog, kButtonId));
  EXPECT_EQ(ReadBar(dialog, kBarId), (BarState{0, 4, 4}));
  EXPECT_EQ(Heading(dialog), u"迁移已完成");
  KeepShot(dialog, "finished");
  // A run that finishes by itself leaves the cancel flag false.
  EXPECT_FALSE(flag->load());

  ClickButton(GetDlgItem(dialog, kButtonId));
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(WaitForWindowGone(dialog));
  EXPECT_EQ(started_.calls, 1);
}

TEST_F(MigrateProgressDialog, CancelSetsTheFlagAndTheDialogWaitsForTheFinalRecord) {
  SKIP_WITHOUT_DISPLAY();
  struct Way {
    const char* name;
    void (*cancel)(HWND dialog);
  };
  const Way ways[] = {
      {"button", [](HWND d) { ClickButton(GetDlgItem(d, kButtonId)); }},
      {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Only the button pass saves the "cancelling" screenshot, so that artifact is written once.
    const bool first = &way == &ways[0];
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    const HWND dialog = Open(flag);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PressKeyIn(dialog, VK_ESCAPE));  // neither cancels nor closes
    PumpFor(300);
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(ControlText(dialog, kButtonId), u"取消");

    way.cancel(dialog);
    // The close-box way goes through a posted WM_SYSCOMMAND, so both the flag and the button text
    // are awaited rather than read at once.
    ASSERT_TRUE(WaitUntil([&] { return flag->load(); }));
    ASSERT_TRUE(WaitUntil([&] { return ControlText(dialog, kButtonId) == u"取消中…"; }));
    EXPECT_FALSE(ControlEnabled(dialog, kButtonId));
    // Once cancelling, neither a second close-box request nor a posted button click ends the
    // dialog; it stays up until the final record arrives.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kButtonId, BN_CLICKED), 0);
    PumpFor(300);
    EXPECT_TRUE(IsWindow(dialog));
    // Records that arrive while cancelling are still shown.
    ASSERT_TRUE(Post(dialog, MigrateRecord(2, 5, 3, 1, 1, 0, u"D:\\v\\b.bin"),
                     u"候选 3 / 已处理 1（已迁移 1，失败 0）"));
    if (first) KeepShot(dialog, "cancelling");

    MigrateProgMsg cancelled = MigrateFinal(1, u"已取消");
    // The final record of a cancelled run keeps its own total, so the bar stops at 1 of 3 instead
    // of filling.
    cancelled.total = 3;
    cancelled.cancelled = true;
    ASSERT_TRUE(Post(dialog, cancelled, u"已取消"));
    EXPECT_EQ(ControlText(dialog, kButtonId), u"关闭");
    EXPECT_EQ(Heading(dialog), u"迁移已取消，剩余文件保持 v1");
    EXPECT_EQ(ReadBar(dialog, kBarId), (BarState{0, 3, 1}));  // where the run stopped
    EXPECT_TRUE(ControlEnabled(dialog, kButtonId));
    ASSERT_TRUE(PressKeyIn(dialog, VK_ESCAPE));  // not even now
    PumpFor(300);
    EXPECT_TRUE(IsWindow(dialog));
    // After the final record the close box ends the dialog, although Escape still does not.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Ended());
    EXPECT_TRUE(WaitForWindowGone(dialog));
    EXPECT_TRUE(flag->load());
  }
}

TEST_F(MigrateProgressDialog, IgnoresMessagesThatNameNoRecordOfItsRun) {
  SKIP_WITHOUT_DISPLAY();
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  const HWND dialog = Open(flag);
  ASSERT_NE(dialog, nullptr);
  // The forged final record must not end the dialog, while the two real records must still be
  // shown; the checks below confirm that the second one was applied.
  ExpectForeignKeysIgnored(dialog, MigrateFinal(9, u"伪造的结束"),
                           MigrateRecord(1, 7, 2, 0, 0, 0, u"D:\\v\\a.bin"),
                           u"扫描中：已枚举 7 个文件，命中 v1 候选 2",
                           MigrateRecord(2, 9, 4, 2, 1, 1, u"D:\\v\\b.bin"),
                           u"候选 4 / 已处理 2（已迁移 1，失败 1）", kButtonId);
  // A failed ASSERT inside the helper only returns from the helper, so the test stops here by
  // itself.
  if (HasFatalFailure()) return;
  EXPECT_EQ(ControlText(dialog, kFileId), u"D:\\v\\b.bin");
  EXPECT_EQ(ReadBar(dialog, kBarId), (BarState{0, 4, 2}));
  ASSERT_TRUE(Post(dialog, MigrateFinal(3, u"迁移完成：已迁移 3 个，失败 0 个"),
                   u"迁移完成：已迁移 3 个，失败 0 个"));
  ClickButton(GetDlgItem(dialog, kButtonId));
  EXPECT_TRUE(Ended());
}

TEST_F(MigrateProgressDialog, WithoutFlagOrStartTheButtonWaitsForTheEnd) {
  SKIP_WITHOUT_DISPLAY();
  // With a null flag and no start callback, clicking the button has nothing to set: it stays
  // enabled and still reads "取消".
  const HWND dialog = Open(nullptr, false);
  ASSERT_NE(dialog, nullptr);
  ClickButton(GetDlgItem(dialog, kButtonId));
  PumpFor(300);
  EXPECT_EQ(ControlText(dialog, kButtonId), u"取消");
  EXPECT_TRUE(ControlEnabled(dialog, kButtonId));
  EXPECT_EQ(started_.calls, 0);
  // A folder without legacy files: the scan finds none, and the end shows a full bar and a
  // heading that says it finished, not an empty bar under "正在迁移".
  ASSERT_TRUE(Post(dialog, MigrateRecord(1, 5, 0, 0, 0, 0), u"扫描中：已枚举 5 个文件，命中 v1 候选 0"));
  // This shot is taken before the final record, while the bar is still empty; it is the reference
  // for the comparison below.
  const auto empty = Screenshot::Of(dialog);
  ASSERT_TRUE(empty);
  MigrateProgMsg none = MigrateFinal(0, u"迁移完成：0 个文件已升级为 v2（共扫描 5 个文件）");
  // A run with 5 files scanned and 0 candidates is built by overriding the fields of MigrateFinal.
  none.scanned = 5;
  none.total = 0;
  ASSERT_TRUE(Post(dialog, none, none.summary));
  // A zero total is shown as a range of 1 that is filled, {0, 1, 1}, not as an empty bar.
  EXPECT_EQ(ReadBar(dialog, kBarId), (BarState{0, 1, 1}));
  EXPECT_EQ(Heading(dialog), u"迁移已完成");
  auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact("nothing-to-migrate");
  // The right end of the bar has changed since the empty shot, and it now matches the left end, so
  // the bar is filled across its whole width.
  EXPECT_NE(BarPixel(*shot, dialog, kBarId, 0.95), BarPixel(*empty, dialog, kBarId, 0.95));
  EXPECT_EQ(BarPixel(*shot, dialog, kBarId, 0.05), BarPixel(*shot, dialog, kBarId, 0.95));
  ClickButton(GetDlgItem(dialog, kButtonId));
  EXPECT_TRUE(Ended());
}

}  // namespace
}  // namespace tsn::test::gui
