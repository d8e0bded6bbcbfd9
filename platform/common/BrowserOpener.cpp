/*
 * Checks a URL before it reaches a browser: only http and https without spaces or control bytes,
 * and plain http only to a loopback host. A launcher set for tests, kept under a mutex, takes the
 * place of LaunchBrowser; it is copied out under the lock and called without it held.
 */
#include "platform/BrowserOpener.h"

#include <mutex>

#include "platform/WinError.h"

namespace tsn::sys {
namespace {

std::mutex& LauncherLock() {
  static std::mutex m;
  return m;
}

BrowserLauncher& TestLauncher() {
  static BrowserLauncher launcher;
  return launcher;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Port text: one to five ASCII digits. The value is not compared with 65535, so "99999" passes.
bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsLoopbackAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (StartsWith(authority, "[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (!IsDigits(port)) return false;
    }
    return host == "[::1]";
  }
  const size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!IsDigits(port)) return false;
  }
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace

bool IsBrowsableUrl(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  const bool https = StartsWith(url, "https://");
  if (!https && !StartsWith(url, "http://")) return false;
  const std::string_view rest = url.substr(https ? 8 : 7);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  return https || IsLoopbackAuthority(authority);
}

bool OpenInBrowser(const std::string& url, uint32_t& winErr) {
  if (!IsBrowsableUrl(url)) {
    winErr = kErrInvalidParameter;
    return false;
  }
  // Copied under the lock so that a concurrent SetBrowserLauncherForTesting cannot swap it during
  // the call, and the launch itself runs unlocked.
  BrowserLauncher launcher;
  {
    std::lock_guard<std::mutex> guard(LauncherLock());
    launcher = TestLauncher();
  }
  return launcher ? launcher(url, winErr) : LaunchBrowser(url, winErr);
}

void SetBrowserLauncherForTesting(BrowserLauncher launcher) {
  std::lock_guard<std::mutex> guard(LauncherLock());
  TestLauncher() = std::move(launcher);
}

}  // namespace tsn::sys
