// The records of the update download dialog: the progress record that the download thread
// posts to it, and what the dialog reports to its caller.
#pragma once

#include <cstdint>
#include <string>

namespace tsn {

// WM_APP + 105: a DownloadProgMsg for the download dialog (wParam 0, lParam the record). The
// dialog deletes every record it receives; a sender whose post fails deletes it itself.
inline constexpr unsigned kDownloadProgressMessage = 0x8000 + 105;

struct DownloadProgMsg {
  uint64_t received = 0;  // bytes received so far
  uint64_t total = 0;     // bytes expected; 0 = unknown
  bool finished = false;  // the one final record of the download
  bool ok = false;        // final record: downloaded and its SHA-256 matched
  std::u16string text;    // final record: the outcome shown to the user
};

struct UpdateDownloadResult {
  bool ok = false;         // the final record's `ok`
  bool cancelled = false;  // the user's cancel request set the shared flag
  std::u16string error;    // the final record's text when it was not ok; untouched otherwise
};

}  // namespace tsn
