// The body of the update download thread: the package fetched into its staging folder, never
// more than the release announced, its SHA-256 checked, progress posted at most every 100 ms
// and exactly one final record posted whatever happens. No windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gui/app/ProgressThrottle.h"
#include "gui/dialogs/UpdateRecords.h"

namespace tsn {

// Everything the download thread gets, copied; the cancel flag is shared with the dialog.
struct UpdateDownloadJob {
  std::string host;
  uint16_t port = 0;
  bool https = true;
  std::string path;  // query included
  std::u16string packagePath;
  std::string sha256;         // expected digest, 64 lower-case hexadecimal digits
  uint64_t announcedSize = 0; // the release's size: a longer body is refused
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Delivers one record to the download dialog; false when it could not (the record is then
// freed with the pointer).
using DownloadPoster = std::function<bool(std::unique_ptr<DownloadProgMsg>)>;

inline constexpr uint64_t kDownloadProgressIntervalMs = 100;

inline constexpr char16_t kDownloadOkText[] = u"下载完成，SHA-256 校验通过";
inline constexpr char16_t kDownloadDigestText[] = u"SHA-256 校验失败，升级包可能损坏";
inline constexpr char16_t kDownloadFailedPrefix[] = u"下载失败：";
inline constexpr char kDownloadTooLargeReason[] = "升级包超出公布的大小";
inline constexpr char kDownloadInternalReason[] = "下载线程内部错误";

// Runs the download; returns when the final record has been handed to `post`. `tick` gives
// the milliseconds the progress throttle measures.
void RunUpdateDownload(const UpdateDownloadJob& job, const DownloadPoster& post,
                       const TickFn& tick = SteadyTickMs);

}  // namespace tsn
