// The update dialogs' texts: sizes, the prompt's lines, and what the download dialog
// shows and reports for each record.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "gui/dialogs/DownloadProgressView.h"
#include "gui/dialogs/SizeText.h"
#include "gui/dialogs/UpdatePromptText.h"
#include "platform/Utf.h"
#include "tests/gui/ProgressRecords.h"

namespace tsn {
namespace {

// Bytes are divided by 1048576 and rounded to one decimal, with ties going to even: 262144 is
// exactly 0.25 MB and shows 0.2, while 786432 is 0.75 and shows 0.8. UINT64_MAX is just under 2^44
// MB and shows as 17592186044416.0.
TEST(SizeText, MegabytesWithOneDecimal) {
  struct Case {
    uint64_t bytes;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"0.0 MB"},         {52428, u"0.0 MB"},   // just below 0.05
      {52429, u"0.1 MB"},     {262144, u"0.2 MB"},  // exactly 0.25: a tie, rounded to even
      {786432, u"0.8 MB"},                          // exactly 0.75
      {1048576, u"1.0 MB"},   {1234567, u"1.2 MB"},
      {12345678, u"11.8 MB"}, {std::numeric_limits<uint64_t>::max(), u"17592186044416.0 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FmtSizeMB(c.bytes), c.text) << c.bytes;
}

// Small sizes read in bytes or kilobytes, never as "0.0 MB".
TEST(SizeText, SmallSizesInBytesOrKilobytes) {
  const struct {
    uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0 B"},           {137, u"137 B"},       {1023, u"1023 B"},
      {1024, u"1.0 KB"},     {1126, u"1.1 KB"},     {52428, u"51.2 KB"},
      {104857, u"102.4 KB"},                        // the last count below 0.1 MB
      {104858, u"0.1 MB"},   {12345678, u"11.8 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmtSize(c.bytes), c.text) << c.bytes;
}

// INT64_MIN is printed whole even though its magnitude has no positive int64.
TEST(SizeText, DecimalWithoutGrouping) {
  EXPECT_EQ(DecimalText(0), u"0");
  EXPECT_EQ(DecimalText(-42), u"-42");
  EXPECT_EQ(DecimalText(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(DecimalText(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
}

UpdateInfo Release(bool force, std::string notes) {
  UpdateInfo info;
  info.version = "5.1.0";
  info.fileSize = 12345678;
  info.force = force;
  info.notes = std::move(notes);
  return info;
}

// The version line writes "v" before the current version even when it is null, leaving a bare "v".
// The package size uses the small-size form, so 137 bytes shows as "137 B". Only empty notes get
// the placeholder; whitespace-only notes are shown unchanged.
TEST(UpdatePromptText, HeadlineVersionLineAndNotes) {
  EXPECT_EQ(UpdateHeadline(Release(false, "")), u"发现新版本 v5.1.0");
  EXPECT_EQ(UpdateHeadline(Release(true, "")), u"发现新版本 v5.1.0（重要更新）");
  EXPECT_EQ(UpdateVersionLine(Release(false, ""), "5.0.7"),
            u"当前版本 v5.0.7  →  新版本 v5.1.0，升级包 11.8 MB");
  EXPECT_EQ(UpdateVersionLine(Release(false, ""), nullptr),
            u"当前版本 v  →  新版本 v5.1.0，升级包 11.8 MB");
  UpdateInfo tiny = Release(false, "");
  tiny.fileSize = 137;
  EXPECT_EQ(UpdateVersionLine(tiny, "5.0.7"), u"当前版本 v5.0.7  →  新版本 v5.1.0，升级包 137 B");
  EXPECT_EQ(UpdateNotesText(Release(false, "")), u"（无更新说明）");
  EXPECT_EQ(UpdateNotesText(Release(false, " \r\n\n ")), u" \r\n\n ");
  EXPECT_EQ(UpdateNotesText(Release(false, "修复：挂载\r\n- 更快")), u"修复：挂载\r\n- 更快");
}

using test::DownloadRecord;

// The bar runs in thousandths. 1234567 of 12345678 bytes is 99.99 thousandths and truncates to 99,
// while the status shows 9%. An unknown total of 0 gives no percentage and no bar position.
// Received past total is not clamped, so 300 of 200 gives 1500.
TEST(DownloadProgressView, ProgressRecordsSetStatusAndBar) {
  struct Case {
    DownloadProgMsg msg;
    std::u16string status;
    std::optional<int> barPos;
  };
  const Case cases[] = {
      {DownloadRecord(1234567, 12345678), u"1.2 MB / 11.8 MB（9%）", 99},
      {DownloadRecord(12345678, 12345678), u"11.8 MB / 11.8 MB（100%）", 1000},
      {DownloadRecord(0, 12345678), u"0 B / 11.8 MB（0%）", 0},
      {DownloadRecord(1234567, 0), u"1.2 MB / 未知大小", std::nullopt},
      {DownloadRecord(300, 200), u"300 B / 200 B（150%）", 1500},  // not clamped
  };
  for (const Case& c : cases) {
    const ProgressShow show = DownloadProgressShow(c.msg);
    EXPECT_EQ(show.status, c.status) << ToUtf8(show.status);
    EXPECT_EQ(show.barPos, c.barPos) << ToUtf8(c.status);
    EXPECT_EQ(show.barMax, std::nullopt);
    EXPECT_EQ(show.fileLine, u"");
  }
}

// A finished record shows only its text and sets no bar. TakeDownloadOutcome takes ok and, on
// failure, the text as error, leaving cancelled as the caller set it; on success the error stays
// empty.
TEST(DownloadProgressView, FinalRecordShowsItsTextAndFillsTheResult) {
  DownloadProgMsg failed;
  failed.finished = true;
  failed.received = 10;
  failed.total = 20;
  failed.text = u"升级包校验失败";
  const ProgressShow show = DownloadProgressShow(failed);
  EXPECT_EQ(show.status, u"升级包校验失败");
  EXPECT_EQ(show.fileLine, u"");
  EXPECT_EQ(show.barPos, std::nullopt);
  EXPECT_EQ(show.barMax, std::nullopt);

  UpdateDownloadResult result;
  result.cancelled = true;
  TakeDownloadOutcome(failed, result);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.error, u"升级包校验失败");

  DownloadProgMsg done;
  done.finished = true;
  done.ok = true;
  done.text = u"下载完成";
  UpdateDownloadResult fine;
  TakeDownloadOutcome(done, fine);
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.error, u"");
}

}  // namespace
}  // namespace tsn
