#include "service/HttpClient.h"

#include <optional>
#include <utility>

#include "platform/Env.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/common/HttpTransportText.h"
#include "service/DisplayText.h"

namespace tsn {

// The production service: change the host here to point the programs at another deployment.
#define TSN_PRODUCTION_HOST "vault.tessarine.example"
const char kProductionHost[] = TSN_PRODUCTION_HOST;
const char kProductionBaseUrl[] = "https://" TSN_PRODUCTION_HOST;
const char16_t kUserAgent[] = u"Tessarine/0.2";

namespace {

const char kApiBaseVariable[] = "TESSARINE_API_BASE";
// What a request says when there is no service address to send it to (DefaultApiBase refused
// the variable).
const char kNoServiceText[] =
    "服务地址不可用（环境变量 TESSARINE_API_BASE 的值被拒绝），未发送任何请求";
const char kJsonContentType[] = "Content-Type: application/json; charset=utf-8";
const char kBearerPrefix[] = "Authorization: Bearer ";

// Step 1 of both splits: the scheme sets `https` and the default port; returns the rest, or
// nothing (outputs untouched) for an unknown scheme.
std::optional<std::string> TakeScheme(const std::string& url, uint16_t& port, bool& https) {
  if (url.rfind("https://", 0) == 0) {
    https = true;
    port = 443;
    return url.substr(8);
  }
  if (url.rfind("http://", 0) == 0) {
    https = false;
    port = 80;
    return url.substr(7);
  }
  return std::nullopt;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The port text read the way the C library reads a decimal number: leading white space, an
// optional sign, then digits up to the first other character. Values that cannot be a port
// come back as 0.
long ReadPort(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 65535) return 0;
  }
  return negative ? 0 : value;
}

// Steps 3 to 5 of both splits on the host-and-port text. An IPv6 address in brackets
// ("[::1]:8080") gives the address without them.
bool SplitAuthority(const std::string& authority, std::string& host, uint16_t& port) {
  if (authority.empty()) return false;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos || close == 1) return false;
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    host = authority.substr(1, close - 1);
    if (after.empty()) return true;
    const long value = ReadPort(after.substr(1));
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
  }
  const size_t first = authority.find(':');
  if (first == std::string::npos || first != authority.rfind(':')) {
    host = authority;
    return true;
  }
  host = authority.substr(0, first);
  const long value = ReadPort(authority.substr(first + 1));
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return !host.empty();
}

// Header lines are sent as they stand; CR, LF or NUL in a value would start a header of its
// own.
bool IsHeaderSafe(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

sys::HttpRequestSpec BaseSpec(const HttpClient& c, const char* method, const std::string& path) {
  sys::HttpRequestSpec req;
  req.method = method;
  req.host = c.host;
  req.port = c.port;
  req.https = c.https;
  req.path = path;
  req.userAgent = ToUtf8(kUserAgent);
  req.timeouts = c.timeouts;
  return req;
}

}  // namespace

HttpClient::HttpClient(std::string hostName, uint16_t portNumber, bool useHttps)
    : host(std::move(hostName)), port(portNumber), https(useHttps) {}

bool HttpClient::SplitBaseUrl(const std::string& base, std::string& hostOut, uint16_t& portOut,
                              bool& httpsOut) {
  const auto rest = TakeScheme(base, portOut, httpsOut);
  if (!rest) return false;
  return SplitAuthority(rest->substr(0, rest->find('/')), hostOut, portOut);
}

bool HttpClient::SplitFullUrl(const std::string& url, std::string& hostOut, uint16_t& portOut,
                              bool& httpsOut, std::string& path) {
  const auto rest = TakeScheme(url, portOut, httpsOut);
  if (!rest) return false;
  const size_t slash = rest->find('/');
  path = slash == std::string::npos ? "/" : rest->substr(slash);
  return SplitAuthority(rest->substr(0, slash), hostOut, portOut);
}

bool HttpClient::IsHostAllowed(const std::string& hostName, bool useHttps) {
  if (useHttps) return hostName == kProductionHost;
  return hostName == "localhost" || hostName == "127.0.0.1" || hostName == "::1";
}

bool HttpClient::ReadApiBase(std::string& base, std::string& err) {
  const auto value = sys::GetEnv(kApiBaseVariable);
  if (!value || value->empty()) {
    base = kProductionBaseUrl;
    return true;
  }
  const std::string text = ToUtf8(*value);
  std::string why;
  std::string h;
  uint16_t p = 0;
  bool tls = false;
  if (text.size() > 255) {
    why = "长于 255 字节";
  } else if (text.rfind("https://", 0) != 0 && text.rfind("http://", 0) != 0) {
    why = "须以 http:// 或 https:// 开头（小写）";
  } else if (!SplitBaseUrl(text, h, p, tls)) {
    why = "主机或端口无法识别";
  } else if (!IsHostAllowed(h, tls)) {
    why = tls ? std::string("https 只用于正式服务端 ") + kProductionHost
              : "http 只用于本机（localhost、127.0.0.1 或 [::1]）";
  } else {
    base = text;
    return true;
  }
  // The production service is not taken in its place: a token meant for the service the user
  // named would go to another one.
  err = std::string("环境变量 ") + kApiBaseVariable + " 的值不可用（" + why + "），未发送任何请求: " +
        VisibleText(text);
  return false;
}

std::string HttpClient::DefaultApiBase() {
  std::string base;
  std::string err;
  return ReadApiBase(base, err) ? base : std::string();
}

HttpResponse HttpClient::Request(const char* method, const std::string& path,
                                 const std::string* body, const std::string& bearer,
                                 std::string& err) const {
  HttpResponse response;
  if (host.empty()) {
    err = kNoServiceText;
    return response;
  }
  if (!IsHeaderSafe(bearer)) {
    err = sys::HttpFailure(sys::kHttpSendFailed, sys::kErrInvalidParameter);
    return response;
  }
  sys::HttpRequestSpec req = BaseSpec(*this, method, path);
  req.headers.push_back(kJsonContentType);
  if (!bearer.empty()) req.headers.push_back(kBearerPrefix + bearer);
  req.body = body;
  auto result = sys::HttpSend(req);
  if (!result.error.empty()) {
    err = std::move(result.error);
    return response;
  }
  response.status = result.status;
  response.body = std::move(result.body);
  return response;
}

HttpResponse HttpClient::DownloadToFile(const std::string& path, const std::u16string& target,
                                        const DownloadProgressFn& progress,
                                        std::string& err) const {
  HttpResponse response;
  if (host.empty()) {
    err = kNoServiceText;
    return response;
  }
  auto result = sys::HttpDownload(BaseSpec(*this, "GET", path), target, progress);
  response.status = result.status;
  if (!result.error.empty()) err = std::move(result.error);
  return response;
}

HttpClient MakeClient(const std::string& apiBase) {
  std::string host;
  uint16_t port = 0;
  bool https = false;
  (void)HttpClient::SplitBaseUrl(apiBase, host, port, https);
  return HttpClient(std::move(host), port, https);
}

}  // namespace tsn
