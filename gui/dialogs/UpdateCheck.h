// The pure logic of the tray program's update check: the offered release, the result the check
// thread posts, the parser of the latest-version answer, the version comparison and the trust
// test for download addresses. No windows, no threads.
#pragma once

#include <cstdint>
#include <string>

namespace tsn {

// The tray program's own build number and version text.
inline constexpr long kProgramBuildNo = 50007;
inline constexpr char kProgramVersion[] = "5.0.7";

// The request path of the check, appended to the service base address.
inline constexpr char kLatestVersionPath[] = "/api/tessarine/version/latest";

struct UpdateInfo {
  std::string version;   // digits, letters, '.', '+' and '-', starting with a digit
  int32_t buildNo = 0;   // 0 when the answer has none
  std::string url;       // address of the package
  std::string sha256;    // 64 lower-case hexadecimal digits
  int64_t fileSize = 0;  // package size in bytes, never 0
  bool force = false;    // important: offered even when skipped, no way to skip it
  std::string notes;     // release notes, may be empty
};

// What the check thread posts to the main window (WM_APP+106, lParam); the receiver deletes it.
struct UpdateCheckMsg {
  enum Kind : int { kUpToDate = 0, kNewer = 1, kFailed = 2 };
  int kind = kUpToDate;
  UpdateInfo info;    // kNewer only
  std::string error;  // kFailed: the reason; kUpToDate: the parser's text (not shown)
  bool manual = false;
};

// Whether a version text may name a file: characters of [0-9A-Za-z.+-] only, the first a
// digit. The parser refuses any other version, so an offered version never leaves this set.
bool IsSafeVersionText(const std::string& version);

// Reads the latest-version answer: 2 the check failed, 0 no usable release, 1 `out` filled.
// `out` is written only on 1; `err` only where a reason is given, else it keeps its value.
int ParseLatestResponse(long httpStatus, const std::string& body, UpdateInfo& out,
                        std::string& err);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`, over three dot-separated numbers
// (missing parts are 0, anything after the third part or after a stray character is ignored;
// parts beyond the 32-bit range count as its largest value).
int CompareSemver(const std::string& a, const std::string& b);

// Whether `info` is newer than the running program: by build numbers when both are positive,
// else by version text (a null `localVersion` counts as empty).
bool IsNewer(const UpdateInfo& info, long localBuild, const char* localVersion);

// Whether a package may be downloaded from `url`: "https://" on the production host, or
// "http://" on localhost, 127.0.0.1 or ::1, each optionally with a port and followed by a path.
// The address is parsed strictly, case-sensitively: user info, an empty or malformed port, a
// query or fragment right after the host, brackets and any other host are refused.
bool IsTrustedDownloadUrl(const std::string& url);

// One check against the service at `apiBase` (its trailing slashes removed), filled the way
// the check thread posts it.
UpdateCheckMsg RunUpdateCheck(const std::string& apiBase, bool manual);

}  // namespace tsn
