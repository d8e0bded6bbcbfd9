// One latest-version request and the result the check thread posts for it.
#include <string>

#include "gui/dialogs/UpdateCheck.h"
#include "service/HttpClient.h"

namespace tsn {

// The result starts as kUpToDate with an empty error; only a parsed release that is newer, a
// malformed address or a failed answer changes it.
UpdateCheckMsg RunUpdateCheck(const std::string& apiBase, bool manual) {
  UpdateCheckMsg msg;
  msg.manual = manual;
  std::string base = apiBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string host;
  std::string path;
  uint16_t port = 0;
  bool https = false;
  if (!HttpClient::SplitFullUrl(base + kLatestVersionPath, host, port, https, path)) {
    msg.kind = UpdateCheckMsg::kFailed;
    msg.error = "API 地址非法";
    return msg;
  }
  const HttpClient client(host, port, https);
  std::string transportErr;
  // The status and body go to the parser even when the transport failed; the transport reason is
  // used only if the parser gives none.
  const HttpResponse response = client.Request("GET", path, nullptr, "", transportErr);
  UpdateInfo info;
  std::string parseErr;
  switch (ParseLatestResponse(response.status, response.body, info, parseErr)) {
    case 2:
      msg.kind = UpdateCheckMsg::kFailed;
      // The parser's reason wins. `parseErr` stays empty unless the parser sets it, and only then
      // does the transport error show.
      msg.error = parseErr.empty() ? transportErr : parseErr;
      break;
    case 1:
      // A valid release that is not newer than this build leaves the message kUpToDate with an
      // empty error.
      if (IsNewer(info, kProgramBuildNo, kProgramVersion)) {
        msg.kind = UpdateCheckMsg::kNewer;
        msg.info = std::move(info);
      }
      break;
    // Case 0 means no usable release. The kind stays kUpToDate and the parser's text, if any, goes
    // into `error`.
    default:
      msg.error = parseErr;
      break;
  }
  return msg;
}

}  // namespace tsn
