// Opening a web address in the user's browser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tsn::sys {

// True for the addresses the opener hands on: "https://" with a host, or "http://" on the
// loopback host (localhost, 127.0.0.1, [::1]) with an optional port. Addresses with white space,
// control characters or user information on a loopback host are refused.
bool IsBrowsableUrl(std::string_view url);

// Opens `url` (UTF-8) in the user's browser. Other addresses fail with ERROR_INVALID_PARAMETER;
// a launch failure gives the system's error number. The browser does not inherit the
// TESSARINE_ZK_PASSWORD variable where the platform lets the caller choose the environment.
bool OpenInBrowser(const std::string& url, uint32_t& winErr);

// Replaces the system launch behind OpenInBrowser (tests only; an empty function restores it).
// Addresses are still checked before the replacement is called.
using BrowserLauncher = std::function<bool(const std::string& url, uint32_t& winErr)>;
void SetBrowserLauncherForTesting(BrowserLauncher launcher);

// The system launch (ShellExecuteW, xdg-open).
bool LaunchBrowser(const std::string& url, uint32_t& winErr);

// The words for a failed launch's error number: what the opener said went wrong (xdg-open's
// own exit codes), else the system's text.
std::string BrowserFailureText(uint32_t winErr);

}  // namespace tsn::sys
