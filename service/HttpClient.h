// The programs' only network client: one synchronous request (or one download) per call to one
// host, plus the URL rules: splitting addresses, the hosts the programs may talk to, and the
// service base address in use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/HttpTransport.h"

namespace tsn {

// The one host the programs talk to over HTTPS. Deployments change the service here and
// nowhere else.
extern const char kProductionHost[];
// "https://" + kProductionHost, without port or path.
extern const char kProductionBaseUrl[];

// The agent name every request carries.
extern const char16_t kUserAgent[];

struct HttpResponse {
  int status = 0;    // 0: no usable HTTP answer (the error text says why)
  std::string body;  // as received; always empty for DownloadToFile
};

// Called after each piece written with the bytes written so far and the announced length (0
// when unknown); false cancels the download. An empty function is never called.
using DownloadProgressFn = std::function<bool(uint64_t done, uint64_t total)>;

class HttpClient {
 public:
  HttpClient(std::string host, uint16_t port, bool https);

  // "https://host[:port][/...]" or "http://..."; the path is dropped. Outputs are written as
  // far as the address could be read (see the .cpp).
  static bool SplitBaseUrl(const std::string& base, std::string& host, uint16_t& port, bool& https);
  // As SplitBaseUrl, and `path` receives everything from the first "/" after the host ("/"
  // when there is none), query and fragment included.
  static bool SplitFullUrl(const std::string& url, std::string& host, uint16_t& port, bool& https,
                           std::string& path);
  // The production host over HTTPS; exactly "localhost", "127.0.0.1" or "::1" over HTTP.
  static bool IsHostAllowed(const std::string& host, bool https);
  // The service base: kProductionBaseUrl when TESSARINE_API_BASE is absent or empty, else its
  // value when that is 1 to 255 bytes, splits and names an allowed host. Any other value is
  // refused (false, `err` naming the variable and the reason): falling back to the production
  // service would send a token to a host the user did not name. Read on every call.
  static bool ReadApiBase(std::string& base, std::string& err);
  // ReadApiBase's base, or empty when the value was refused: a client made from an empty base
  // sends nothing and every request fails with a text naming the variable.
  static std::string DefaultApiBase();

  // Sends one request with the JSON content type and, when `bearer` is not empty, the bearer
  // token. Any HTTP status comes back as it came; status 0 sets `err`. `err` is left untouched
  // on success.
  HttpResponse Request(const char* method, const std::string& path, const std::string* body,
                       const std::string& bearer, std::string& err) const;

  // GETs `path` into `target` (no headers sent). Success: the 2xx status and the complete file.
  // Failure: `err` set, status 0 (or the non-2xx status), the target as it was before.
  HttpResponse DownloadToFile(const std::string& path, const std::u16string& target,
                              const DownloadProgressFn& progress, std::string& err) const;

  std::string host;
  uint16_t port;
  bool https;
  // Limits of each call; the defaults are the programs' own. Tests shorten them.
  sys::HttpTimeouts timeouts;
};

// The client for every request to the service at `apiBase` (any path in it is dropped).
HttpClient MakeClient(const std::string& apiBase);

}  // namespace tsn
