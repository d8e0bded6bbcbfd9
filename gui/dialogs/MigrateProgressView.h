// What the migration progress dialog shows for one record of the migration job.
#pragma once

#include "gui/dialogs/MigrateRecords.h"
#include "gui/dialogs/ProgressShow.h"

namespace tsn {

inline constexpr char16_t kMigrateProgressHeading[] =
    u"正在迁移 v1 旧格式文件（单文件原子替换，取消安全）";
inline constexpr char16_t kMigrateProgressPreparing[] = u"准备中…";

// The final record: no current file, the summary, the bar at `done` (its range kept). A scan
// record: the file and the scan counts, the bar untouched (it stays empty while scanning). Any
// other phase: the file and the counters, the bar at `done` of 0..max(total, 1).
ProgressShow MigrateProgressShow(const MigrateProgMsg& msg);

}  // namespace tsn
