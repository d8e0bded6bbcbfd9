// The trust test for package addresses. The address is read strictly (scheme, host, optional
// port, then the end or a path), so that no user-info, port or look-alike trick can make the
// text begin with an allowed host while the request goes elsewhere.
#include <string_view>

#include "gui/dialogs/UpdateCheck.h"
#include "service/HttpClient.h"

namespace tsn {
namespace {

// The port after a colon: 1 to 5 ASCII digits with a value from 1 to 65535.
bool IsPortText(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Whether `authority` (everything between the scheme and the first "/") names `host`, alone or
// followed by ":" and a port.
bool NamesHost(std::string_view authority, std::string_view host) {
  if (authority.substr(0, host.size()) != host) return false;
  const std::string_view rest = authority.substr(host.size());
  return rest.empty() || (rest[0] == ':' && IsPortText(rest.substr(1)));
}

}  // namespace

bool IsTrustedDownloadUrl(const std::string& url) {
  const std::string_view text = url;
  bool https = false;
  std::string_view rest;
  if (text.substr(0, 8) == "https://") {
    https = true;
    rest = text.substr(8);
  } else if (text.substr(0, 7) == "http://") {
    rest = text.substr(7);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  bool named = false;
  if (https) {
    named = NamesHost(authority, kProductionHost);
  } else {
    // The IPv6 loopback is only trusted without a port: written bare, "::1:8080" has no
    // unambiguous host.
    named = NamesHost(authority, "localhost") || NamesHost(authority, "127.0.0.1") ||
            authority == "::1";
  }
  if (!named) return false;
  // The download splits the address itself; it must reach the host read here.
  std::string host;
  uint16_t port = 0;
  bool splitHttps = false;
  std::string path;
  return HttpClient::SplitFullUrl(url, host, port, splitHttps, path) && splitHttps == https &&
         HttpClient::IsHostAllowed(host, https) && authority.substr(0, host.size()) == host;
}

}  // namespace tsn
