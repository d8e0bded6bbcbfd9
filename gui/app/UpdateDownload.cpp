#include "gui/app/UpdateDownload.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/crypto/CryptoUtil.h"
#include "platform/File.h"
#include "platform/Utf.h"
#include "service/HttpClient.h"

namespace tsn {
namespace {

struct Outcome {
  bool ok = false;
  std::u16string text;
};

Outcome Failed(std::string_view reason) {
  return {false, kDownloadFailedPrefix + ToUtf16(reason)};
}

// The download and the digest check; anything thrown is left to the caller.
Outcome Download(const UpdateDownloadJob& job, const DownloadPoster& post, const TickFn& tick) {
  const HttpClient client(job.host, job.port, job.https);
  ProgressThrottle throttle(kDownloadProgressIntervalMs);
  bool tooLarge = false;
  bool threw = false;
  // Runs inside the transport: nothing may be thrown through it.
  const DownloadProgressFn progress = [&](uint64_t done, uint64_t total) {
    try {
      if (done > job.announcedSize || total > job.announcedSize) {
        tooLarge = true;
        return false;
      }
      if (throttle.Due(tick(), done == total)) {
        auto record = std::make_unique<DownloadProgMsg>();
        record->received = done;
        record->total = total;
        (void)post(std::move(record));
      }
      return !(job.cancel && job.cancel->load());
    } catch (...) {
      threw = true;
      return false;
    }
  };
  std::string err;
  const HttpResponse response = client.DownloadToFile(job.path, job.packagePath, progress, err);
  if (threw || tooLarge) {
    (void)sys::RemoveFile(job.packagePath);  // a body that arrived whole all the same
    return Failed(threw ? kDownloadInternalReason : kDownloadTooLargeReason);
  }
  if (response.status < 200 || response.status > 299) return Failed(err);
  const std::optional<std::string> digest = Sha256FileHex(job.packagePath);
  if (digest && *digest == job.sha256) return {true, kDownloadOkText};
  (void)sys::RemoveFile(job.packagePath);
  return {false, kDownloadDigestText};
}

}  // namespace

void RunUpdateDownload(const UpdateDownloadJob& job, const DownloadPoster& post,
                       const TickFn& tick) {
  Outcome outcome;
  try {
    outcome = Download(job, post, tick);
  } catch (...) {
    (void)sys::RemoveFile(job.packagePath);
    outcome = Failed(kDownloadInternalReason);
  }
  try {
    auto final = std::make_unique<DownloadProgMsg>();
    final->finished = true;
    final->ok = outcome.ok;
    final->text = std::move(outcome.text);
    (void)post(std::move(final));
  } catch (...) {
    // Out of memory for the record itself: nothing is left to tell the dialog with.
  }
}

}  // namespace tsn
