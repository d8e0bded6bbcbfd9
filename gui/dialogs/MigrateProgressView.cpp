/*
 * Maps one migration progress record to what the dialog shows: a finished run picks its heading
 * from how it ended, and a running one picks its text and bar range from the phase.
 */
#include "gui/dialogs/MigrateProgressView.h"

#include <algorithm>

#include "gui/dialogs/SizeText.h"

namespace tsn {

ProgressShow MigrateProgressShow(const MigrateProgMsg& msg) {
  ProgressShow show;
  if (msg.finished) {
    show.status = msg.summary;
    // Cancelled and not-run endings leave the bar at the record's done count without changing its
    // range.
    show.barPos = msg.done;
    if (msg.cancelled) {
      show.heading = kMigrateCancelledHeading;
    } else if (msg.phase != 2) {  // the key was not obtained: no file was looked at
      show.heading = kMigrateNotRunHeading;
    } else {
      show.heading = msg.failed > 0 ? kMigrateDoneWithFailuresHeading : kMigrateDoneHeading;
      // With zero candidates the range becomes 0..1 and the position 1, so an empty completed run
      // still shows a full bar.
      show.barMax = std::max(msg.total, 1);
      show.barPos = show.barMax;
    }
    return show;
  }
  show.fileLine = msg.currentFile;
  if (msg.phase == 1) {
    show.status = u"扫描中：已枚举 " + DecimalText(msg.scanned) + u" 个文件，命中 v1 候选 " +
                  DecimalText(msg.total);
    return show;
  }
  show.status = u"候选 " + DecimalText(msg.total) + u" / 已处理 " + DecimalText(msg.done) +
                u"（已迁移 " + DecimalText(msg.migrated) + u"，失败 " + DecimalText(msg.failed) +
                u"）";
  show.barMax = std::max(msg.total, 1);
  show.barPos = msg.done;
  return show;
}

}  // namespace tsn
