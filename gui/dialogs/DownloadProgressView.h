// What the update download dialog shows for one record of the download thread, and what the
// final record tells the dialog's caller.
#pragma once

#include "gui/dialogs/ProgressShow.h"
#include "gui/dialogs/UpdateRecords.h"

namespace tsn {

inline constexpr char16_t kDownloadConnecting[] = u"连接中…";

// The bar of the download dialog runs from 0 to this.
inline constexpr int kDownloadBarMax = 1000;

// The final record: its text, the bar untouched. A record with a known size: "received / total
// (p%)" and the bar at received × 1000 / total (integer arithmetic, truncated, not clamped: more
// received than expected shows more than 100 %). An unknown size: "received / 未知大小", the bar
// untouched. The line above the status stays empty throughout.
ProgressShow DownloadProgressShow(const DownloadProgMsg& msg);

// Copies the final record's outcome into the caller's result: `ok`, and `error` when not ok.
void TakeDownloadOutcome(const DownloadProgMsg& final, UpdateDownloadResult& result);

}  // namespace tsn
