// The HTTP transport on WinHTTP: one session, connection and request per call.
#include "platform/HttpTransport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/common/HttpAnswerBody.h"
#include "platform/common/HttpTransportText.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Declared in this order so that the request, the connection and the session close in that
// order on every path.
struct Exchange {
  Handle session;
  Handle connection;
  Handle request;
};

// The end of one HttpSend (its total limit): each wait of WinHTTP is cut to what is left of it.
// A download has none.
class Deadline {
 public:
  explicit Deadline(uint32_t totalMs)
      : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs)) {}
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }
  // `ms`, or what is left when that is less (at least 1: WinHTTP reads 0 as no limit).
  DWORD Cap(uint32_t ms) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end_ - std::chrono::steady_clock::now())
                          .count();
    return static_cast<DWORD>(std::clamp<long long>(left, 1, ms));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

DWORD Limit(uint32_t ms, const Deadline* deadline) { return deadline ? deadline->Cap(ms) : ms; }

// Cuts the wait for the next piece of the answer to what is left of the deadline.
void CapReceive(HINTERNET request, uint32_t receiveMs, const Deadline* deadline) {
  if (!deadline) return;
  DWORD wait = deadline->Cap(receiveMs);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
}

// The stage's text and the system's words for the error (WinHTTP's and the socket's numbers
// included), the number after them.
std::string Failure(const char* prefix, uint32_t winErr) {
  return std::string(prefix) + ": " + WinErrorText(winErr);
}

std::string SendFailure(DWORD err) {
  if (err == ERROR_WINHTTP_SECURE_FAILURE) return kHttpTlsFailureText;
  return Failure(kHttpSendFailed, err);
}

// Opens session, connection and request; returns the failure text, empty on success.
std::string Open(const HttpRequestSpec& r, Exchange& x, const Deadline* deadline) {
  const std::u16string agent = ToUtf16(r.userAgent);
  x.session.h = WinHttpOpen(WidePtr(agent), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!x.session.h) return Failure("WinHttpOpen 失败", GetLastError());
  const auto& t = r.timeouts;
  WinHttpSetTimeouts(x.session.h, static_cast<int>(Limit(t.resolveMs, deadline)),
                     static_cast<int>(Limit(t.connectMs, deadline)),
                     static_cast<int>(Limit(t.sendMs, deadline)),
                     static_cast<int>(Limit(t.receiveMs, deadline)));

  const std::u16string host = ToUtf16(r.host);
  x.connection.h = WinHttpConnect(x.session.h, WidePtr(host), r.port, 0);
  if (!x.connection.h) return Failure("WinHttpConnect 失败", GetLastError());

  const std::u16string method = ToUtf16(r.method);
  const std::u16string path = ToUtf16(r.path);
  x.request.h = WinHttpOpenRequest(x.connection.h, WidePtr(method), WidePtr(path), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   r.https ? WINHTTP_FLAG_SECURE : 0);
  if (!x.request.h) return Failure("WinHttpOpenRequest 失败", GetLastError());

  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(x.request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // The wait for the status line and headers gets the receive limit as well; left alone it
  // has a limit of its own (or none at all in some WinHTTP implementations).
  DWORD headerWait = Limit(t.receiveMs, deadline);
  WinHttpSetOption(x.request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                   sizeof headerWait);
  return {};
}

// Sends the request and waits for the status line; returns the failure text, empty on success.
std::string SendAndReceive(const HttpRequestSpec& r, Exchange& x) {
  std::u16string headers;
  for (const auto& line : r.headers) headers += ToUtf16(line) + u"\r\n";
  const bool hasBody = r.body && !r.body->empty();
  const DWORD length = hasBody ? static_cast<DWORD>(r.body->size()) : 0;
  BOOL ok = WinHttpSendRequest(
      x.request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : WidePtr(headers),
      static_cast<DWORD>(headers.size()),
      hasBody ? const_cast<char*>(r.body->data()) : WINHTTP_NO_REQUEST_DATA, length, length, 0);
  if (ok) ok = WinHttpReceiveResponse(x.request.h, nullptr);
  return ok ? std::string() : SendFailure(GetLastError());
}

int StatusCode(HINTERNET request) {
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(code);
}

// The announced body length; 0 when absent or unreadable.
uint64_t ContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  uint64_t value = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9' || value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<uint64_t>(*p - L'0');
  }
  return value;
}

// Reads the body into `body`, in place, by the deadline; returns the failure text, empty on
// success.
std::string ReadAnswer(HINTERNET request, uint64_t announced, HttpAnswerBody& body,
                       uint32_t receiveMs, const Deadline& deadline) {
  if (!body.Expect(announced)) return kHttpTooLargeText;
  std::string& bytes = body.Bytes();
  for (;;) {
    if (deadline.Passed()) return Failure(kHttpReadFailed, kHttpErrTimeout);
    CapReceive(request, receiveMs, &deadline);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      // A connection that breaks off during the body is a failure, not a short answer.
      return Failure(kHttpReadFailed, GetLastError());
    }
    if (available == 0) return {};
    if (!body.MakeRoom(available)) return kHttpTooLargeText;
    const size_t before = bytes.size();
    bytes.resize(before + available);  // within the room: nothing moves
    DWORD read = 0;
    const BOOL ok = WinHttpReadData(request, bytes.data() + before, available, &read);
    const DWORD err = GetLastError();
    bytes.resize(before + (ok ? read : 0));
    if (!ok) return Failure(kHttpReadFailed, err);
    if (read == 0) return {};
  }
}

class PartFile {
 public:
  explicit PartFile(std::u16string path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { Close(); }

  bool Create() {
    h_ = CreateFileW(WidePtr(LongPath(path_)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    return h_ != INVALID_HANDLE_VALUE;
  }
  bool Write(const char* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(h_, data, size, &written, nullptr) && written == size;
  }
  bool Close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void Discard() {
    Close();
    DeleteFileW(WidePtr(LongPath(path_)));
  }
  bool MoveOver(const std::u16string& target) {
    return Close() && MoveFileExW(WidePtr(LongPath(path_)), WidePtr(LongPath(target)),
                                  MOVEFILE_REPLACE_EXISTING) != 0;
  }

 private:
  std::u16string path_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace

HttpTransportResult HttpSend(const HttpRequestSpec& request) {
  HttpTransportResult result;
  Exchange x;
  const Deadline deadline(request.timeouts.totalMs);
  result.error = Open(request, x, &deadline);
  if (result.error.empty()) result.error = SendAndReceive(request, x);
  if (!result.error.empty()) return result;

  const int status = StatusCode(x.request.h);
  const uint64_t announced = ContentLength(x.request.h);
  HttpAnswerBody body(result.body);
  result.error = ReadAnswer(x.request.h, announced, body, request.timeouts.receiveMs, deadline);
  if (result.error.empty() && announced > result.body.size()) {
    result.error = Failure(kHttpReadFailed, kHttpErrConnectionError);
  }
  if (!result.error.empty()) {
    body.Discard();
    return result;
  }
  result.status = status;
  return result;
}

HttpTransportResult HttpDownload(const HttpRequestSpec& request, const std::u16string& target,
                                 const HttpProgressFn& progress) {
  HttpTransportResult result;
  Exchange x;
  HttpRequestSpec bare = request;
  bare.method = "GET";
  bare.headers.clear();
  bare.body = nullptr;
  result.error = Open(bare, x, nullptr);
  if (result.error.empty()) result.error = SendAndReceive(bare, x);
  if (!result.error.empty()) return result;

  const int status = StatusCode(x.request.h);
  if (status < 200 || status > 299) {
    result.status = status;
    result.error = HttpStatusText(status);
    return result;
  }
  const uint64_t total = ContentLength(x.request.h);

  PartFile file(DownloadPartPath(target));
  if (!file.Create()) {
    result.error = Failure(kHttpCreateFailed, GetLastError());
    return result;
  }
  std::string chunk(65536, '\0');
  uint64_t done = 0;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(x.request.h, &available)) {
      result.error = Failure(kHttpQueryFailed, GetLastError());
      break;
    }
    if (available == 0) break;
    DWORD read = 0;
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(chunk.size()));
    if (!WinHttpReadData(x.request.h, chunk.data(), want, &read)) {
      result.error = Failure(kHttpDownReadFailed, GetLastError());
      break;
    }
    if (read == 0) break;
    if (!file.Write(chunk.data(), read)) {
      result.error = Failure(kHttpWriteFailed, GetLastError());
      break;
    }
    done += read;
    if (progress && !progress(done, total)) {
      result.error = kHttpCancelled;
      break;
    }
  }
  if (result.error.empty() && total > done) {
    result.error = Failure(kHttpDownReadFailed, kHttpErrConnectionError);
  }
  if (result.error.empty() && !file.MoveOver(target)) {
    result.error = Failure(kHttpWriteFailed, GetLastError());
  }
  if (!result.error.empty()) {
    file.Discard();
    return result;
  }
  result.status = status;
  return result;
}

}  // namespace tsn::sys
