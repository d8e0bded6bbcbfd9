// The HTTP transport on libcurl: a new easy handle per call.
#include "platform/HttpTransport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/common/HttpAnswerBody.h"
#include "platform/common/HttpTransportText.h"

namespace tsn::sys {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// A host goes into the URL as it stands, so only characters of names and IP addresses pass;
// anything else could change the meaning of the URL (user info, another path).
bool IsPlainHost(const std::string& host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == ':';
  });
}

bool IsPlainPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

std::string BuildUrl(const HttpRequestSpec& r) {
  const bool ipv6 = r.host.find(':') != std::string::npos;
  std::string url = r.https ? "https://" : "http://";
  url += ipv6 ? "[" + r.host + "]" : r.host;
  url += ":" + std::to_string(r.port) + r.path;
  return url;
}

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

uint32_t WinErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kHttpErrNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kHttpErrCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kHttpErrTimeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kHttpErrInvalidUrl;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return kHttpErrInvalidServerResponse;
    case CURLE_OUT_OF_MEMORY: return kErrNotEnoughMemory;
    case CURLE_FAILED_INIT: return kHttpErrInternal;
    default: return kHttpErrConnectionError;
  }
}

// The failure text of a transfer that curl ended with `code`; `answered` tells whether a status
// line had arrived, in which case the body broke off. Told in words: the transport's numbers
// are WinHTTP's, which mean nothing here; only one without words is given as its number.
std::string TransferFailure(CURLcode code, bool answered, const char* bodyStage) {
  if (IsTlsFailure(code)) return kHttpTlsFailureText;
  const uint32_t winErr = WinErrorFromCurl(code);
  const char* stage = answered ? bodyStage : kHttpSendFailed;
  const char* words = TransferNumberWords(winErr);
  return words != nullptr ? std::string(stage) + ": " + words : HttpFailure(stage, winErr);
}

long ResponseCode(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// Options common to every call. Redirects stay off (curl's default) and the certificate and
// host-name checks stay on; proxies come from the environment except for loopback hosts.
void Configure(Easy& e, const HttpRequestSpec& r, const std::string& url) {
  CURL* h = e.h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, r.userAgent.c_str());
  if (IsLoopbackHost(r.host)) curl_easy_setopt(h, CURLOPT_PROXY, "");

  const auto& t = r.timeouts;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.resolveMs) + t.connectMs);
  // No byte in either direction for the longer of the send and receive limits ends the call.
  const uint32_t idleMs = std::max(t.sendMs, t.receiveMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1u, (idleMs + 999) / 1000)));

  for (const auto& line : r.headers) e.headers = curl_slist_append(e.headers, line.c_str());
  e.headers = curl_slist_append(e.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, e.headers);

  if (std::string_view(r.method) == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    const bool hasBody = r.body && !r.body->empty();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(hasBody ? r.body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hasBody ? r.body->data() : "");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method);
  }
}

// Checks the request and sets the handle up; returns the failure text, empty when ready.
std::string Prepare(Easy& e, const HttpRequestSpec& r) {
  if (!IsPlainHost(r.host) || !IsPlainPath(r.path)) return HttpFailure(kHttpSendFailed, kHttpErrInvalidUrl);
  if (!e.h) return HttpFailure(kHttpSendFailed, kErrNotEnoughMemory);
  Configure(e, r, BuildUrl(r));
  return {};
}

// The answer of HttpSend as it arrives.
struct Answer {
  CURL* h = nullptr;
  HttpAnswerBody body;
  bool started = false;
  bool tooLarge = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto& a = *static_cast<Answer*>(user);
  if (!a.started) {
    a.started = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(a.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && !a.body.Expect(static_cast<uint64_t>(announced))) {
      a.tooLarge = true;
      return 0;
    }
  }
  if (!a.body.Append(data, size * count)) {
    a.tooLarge = true;
    return 0;
  }
  return size * count;
}

struct Download {
  CURL* h = nullptr;
  std::string part;  // native path of the temporary file
  const HttpProgressFn* progress = nullptr;
  int fd = -1;
  bool created = false;
  bool refused = false;    // the status was not 2xx: nothing was written
  bool cancelled = false;
  uint32_t createErr = 0;
  uint32_t writeErr = 0;
  uint64_t done = 0;

  bool Create() {
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) createErr = LastWinError();
    created = fd >= 0;
    return created;
  }
  bool Close() {
    if (fd < 0) return true;
    const bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
  }
  void Discard() {
    Close();
    if (created) ::unlink(part.c_str());
  }
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t WriteDownload(char* data, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  const size_t bytes = size * count;
  if (d.fd < 0) {
    const long code = ResponseCode(d.h);
    if (code < 200 || code > 299) {
      d.refused = true;
      return 0;
    }
    if (!d.Create()) return 0;
  }
  if (!WriteAll(d.fd, data, bytes)) {
    d.writeErr = LastWinError();
    return 0;
  }
  d.done += bytes;
  if (*d.progress) {
    curl_off_t total = -1;
    curl_easy_getinfo(d.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (!(*d.progress)(d.done, total > 0 ? static_cast<uint64_t>(total) : 0)) {
      d.cancelled = true;
      return 0;
    }
  }
  return bytes;
}

}  // namespace

HttpTransportResult HttpSend(const HttpRequestSpec& request) {
  InitCurlOnce();
  HttpTransportResult result;
  Easy e;
  result.error = Prepare(e, request);
  if (!result.error.empty()) return result;
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.totalMs));
  Answer answer{e.h, HttpAnswerBody(result.body)};
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &answer);

  const CURLcode rc = curl_easy_perform(e.h);
  const long code = ResponseCode(e.h);
  if (rc == CURLE_OK && code > 0) {
    result.status = static_cast<int>(code);
    return result;
  }
  answer.body.Discard();
  result.error = answer.tooLarge ? kHttpTooLargeText
                                 : TransferFailure(rc == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : rc,
                                                   code > 0, kHttpReadFailed);
  return result;
}

HttpTransportResult HttpDownload(const HttpRequestSpec& request, const std::u16string& target,
                                 const HttpProgressFn& progress) {
  InitCurlOnce();
  HttpTransportResult result;
  Easy e;
  result.error = Prepare(e, request);
  if (!result.error.empty()) return result;

  Download d;
  d.h = e.h;
  d.part = ToUtf8(DownloadPartPath(target));
  d.progress = &progress;
  curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &WriteDownload);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &d);

  const CURLcode rc = curl_easy_perform(e.h);
  const long code = ResponseCode(e.h);
  if (code > 0 && (d.refused || (rc == CURLE_OK && (code < 200 || code > 299)))) {
    // Nothing was written: the file is created only once a 2xx status is known.
    result.status = static_cast<int>(code);
    result.error = HttpStatusText(result.status);
    return result;
  }
  if (d.createErr != 0) {
    result.error = HttpFailure(kHttpCreateFailed, d.createErr);
    return result;
  }
  if (d.writeErr != 0 || d.cancelled || rc != CURLE_OK || code <= 0) {
    d.Discard();
    if (d.writeErr != 0) result.error = HttpFailure(kHttpWriteFailed, d.writeErr);
    else if (d.cancelled) result.error = kHttpCancelled;
    else result.error = TransferFailure(rc == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : rc, code > 0,
                                        kHttpDownReadFailed);
    return result;
  }
  // An empty body still leaves an (empty) file behind.
  if (d.fd < 0 && !d.Create()) {
    result.error = HttpFailure(kHttpCreateFailed, d.createErr);
    return result;
  }
  if (!d.Close() || ::rename(d.part.c_str(), ToUtf8(target).c_str()) != 0) {
    const uint32_t err = LastWinError();
    d.Discard();
    result.error = HttpFailure(kHttpWriteFailed, err);
    return result;
  }
  result.status = static_cast<int>(code);
  return result;
}

}  // namespace tsn::sys
