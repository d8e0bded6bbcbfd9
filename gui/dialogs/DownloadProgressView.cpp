/*
 * Turns each download-thread record into dialog text and a bar position, and copies the final
 * record's success or error into the caller's result.
 */
#include "gui/dialogs/DownloadProgressView.h"

#include <climits>

#include "gui/dialogs/SizeText.h"

namespace tsn {

ProgressShow DownloadProgressShow(const DownloadProgMsg& msg) {
  ProgressShow show;
  if (msg.finished) {
    show.status = msg.text;
    return show;
  }
  // A zero total means the size is unknown, and returning here keeps both divisions below from
  // dividing by zero.
  if (msg.total == 0) {
    show.status = FmtSize(msg.received) + u" / 未知大小";
    return show;
  }
  // For 500 of 2000 bytes this gives 25 percent, and the bar position below is 250 of 1000.
  const uint64_t percent = msg.received * 100 / msg.total;
  show.status = FmtSize(msg.received) + u" / " + FmtSize(msg.total) + u"（" +
                DecimalText(percent) + u"%）";
  // The bar control takes an int; past its end it shows full whatever the number.
  const uint64_t position = msg.received * kDownloadBarMax / msg.total;
  show.barPos = position > INT_MAX ? INT_MAX : static_cast<int>(position);
  return show;
}

void TakeDownloadOutcome(const DownloadProgMsg& final, UpdateDownloadResult& result) {
  result.ok = final.ok;
  if (!final.ok) result.error = final.text;
}

}  // namespace tsn
