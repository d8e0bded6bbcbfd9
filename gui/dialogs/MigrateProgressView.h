// What the migration progress dialog shows for one record of the migration job.
#pragma once

#include "gui/dialogs/MigrateRecords.h"
#include "gui/dialogs/ProgressShow.h"

namespace tsn {

inline constexpr char16_t kMigrateProgressHeading[] =
    u"正在迁移 v1 旧格式文件（单文件原子替换，取消安全）";
inline constexpr char16_t kMigrateProgressPreparing[] = u"准备中…";
// The heading once the final record has come.
inline constexpr char16_t kMigrateDoneHeading[] = u"迁移已完成";
inline constexpr char16_t kMigrateDoneWithFailuresHeading[] = u"迁移已结束，部分文件未能迁移";
inline constexpr char16_t kMigrateCancelledHeading[] = u"迁移已取消，剩余文件保持 v1";
inline constexpr char16_t kMigrateNotRunHeading[] = u"迁移未能进行";

// The final record: no current file, the summary and a heading that says how the run ended; a
// run that went through all its candidates fills the bar (also when there were none), one that
// was cancelled or never got to the files leaves it at `done` (the range kept). A scan
// record: the file and the scan counts, the bar untouched (it stays empty while scanning). Any
// other phase: the file and the counters, the bar at `done` of 0..max(total, 1).
ProgressShow MigrateProgressShow(const MigrateProgMsg& msg);

}  // namespace tsn
