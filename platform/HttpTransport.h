// One synchronous HTTP(S) exchange per call: nothing is pooled, reused or retried. Certificate
// and host-name checks are always on; redirects are never followed. Failures come back as the
// Chinese texts the programs show, with Windows error numbers in them on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tsn::sys {

// Limits in milliseconds: name resolution, connection set-up, sending and waiting for data, and
// the whole of one HttpSend, from the start to the last byte of the answer, so that a server
// that sends a byte now and then cannot keep a caller waiting. A download has no such total (a
// large file takes its time); it fails instead when no data arrives for `receiveMs`.
struct HttpTimeouts {
  uint32_t resolveMs = 10000;
  uint32_t connectMs = 10000;
  uint32_t sendMs = 15000;
  uint32_t receiveMs = 30000;
  uint32_t totalMs = 45000;
};

struct HttpRequestSpec {
  const char* method = "GET";    // "GET", "POST", "PUT" or "DELETE"
  std::string host;              // name or address; an IPv6 address without brackets
  uint16_t port = 0;
  bool https = true;
  std::string path;              // UTF-8, begins with "/", query included
  std::vector<std::string> headers;  // complete "Name: value" lines without CR LF
  const std::string* body = nullptr;  // sent when non-null and non-empty
  std::string userAgent;
  HttpTimeouts timeouts;
};

struct HttpTransportResult {
  int status = 0;     // 0 when no usable HTTP answer was obtained
  std::string body;   // the response body as received (always empty for downloads)
  std::string error;  // non-empty exactly when the call failed
};

// Called after each piece written to the download file with the bytes written so far and the
// announced length (0 when unknown); false cancels the download.
using HttpProgressFn = std::function<bool(uint64_t done, uint64_t total)>;

// The most an answer of HttpSend may hold: many times the largest answer of the vault service.
// Downloads have no such limit: they go to a file, and their callers keep limits of their own.
inline constexpr size_t kHttpMaxAnswerBytes = size_t{8} << 20;

// Sends one request and reads the whole answer. Any HTTP status is a success of the exchange;
// an answer cut short (fewer body bytes than announced, a broken connection) is a failure, and
// so is one whose body passes kHttpMaxAnswerBytes or announces more (kHttpTooLargeText). The
// body is never copied about on the way, and a failed answer's bytes are wiped.
HttpTransportResult HttpSend(const HttpRequestSpec& request);

// Fetches one resource into `target`. The body goes to a temporary file beside the target that
// replaces the target only when the whole body has arrived; on a non-2xx status, an error or a
// cancel the target is left as it was. A non-2xx status fails with the text "HTTP " + status.
HttpTransportResult HttpDownload(const HttpRequestSpec& request, const std::u16string& target,
                                 const HttpProgressFn& progress);

// The texts both bodies report.
extern const char kHttpTlsFailureText[];  // the certificate or the TLS handshake failed
extern const char kHttpTooLargeText[];    // the answer passed kHttpMaxAnswerBytes

// Windows error numbers of the transport (the WinHTTP range).
enum HttpError : uint32_t {
  kHttpErrTimeout = 12002,
  kHttpErrInternal = 12004,
  kHttpErrInvalidUrl = 12005,
  kHttpErrNameNotResolved = 12007,
  kHttpErrCannotConnect = 12029,
  kHttpErrConnectionError = 12030,
  kHttpErrInvalidServerResponse = 12152,
  kHttpErrSecureFailure = 12175,
};

}  // namespace tsn::sys
