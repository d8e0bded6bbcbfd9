// Login by ticket, validation and logout.
#include "service/AuthClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "platform/BrowserOpener.h"
#include "platform/ConsoleOutput.h"
#include "platform/WinError.h"
#include "platform/File.h"
#include "platform/Utf.h"
#include "service/DisplayText.h"
#include "service/HttpClient.h"
#include "service/ServiceJson.h"
#include "service/UrlPath.h"

namespace tsn {
namespace {

using nlohmann::json;

const char kTicketPath[] = "/api/software/auth/ticket";
const char kMePath[] = "/api/software/auth/me";
const char kLogoutPath[] = "/api/software/auth/logout";
const char kTimeoutText[] = "等待确认超时，请重新 login";

constexpr uint32_t kPollIntervalMs = 2000;
constexpr int64_t kDefaultExpiresIn = 300;
constexpr int64_t kGraceMs = 30000;
constexpr int kMaxPollFailures = 5;

// Reads an answer of the login calls as the service envelope. Unlike the vault calls, a 409 gets
// no conflict prefix. The service's message is stripped of control characters, since it ends up
// on the user's screen.
bool UnwrapR(const HttpResponse& response, json& data, std::string& err) {
  if (response.status == 0) return false;  // the transport's text stays
  auto envelope = ReadEnvelope(response, err);
  if (!envelope) return false;
  if (envelope->code != 200) {
    err = VisibleText(RefusalText(*envelope, response.status));
    return false;
  }
  data = std::move(envelope->data);
  return true;
}

// "expiresIn" in seconds: a number (fraction dropped) or true/false as 1/0, held within 32 bits;
// 300 when absent or of another type.
int64_t ExpiresIn(const json& data) {
  if (!data.is_object()) return kDefaultExpiresIn;
  const auto it = data.find("expiresIn");
  if (it == data.end()) return kDefaultExpiresIn;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_unsigned()) {
    return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), kMax));
  }
  if (it->is_number_integer()) return std::clamp<int64_t>(it->get<int64_t>(), kMin, kMax);
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (v <= static_cast<double>(kMin)) return kMin;
    if (v >= static_cast<double>(kMax)) return kMax;
    return static_cast<int64_t>(v);  // drops the fraction
  }
  return kDefaultExpiresIn;
}

void Print(const std::string& text) {
  sys::WriteOut(text);
  std::fflush(stdout);
}

}  // namespace

AuthClient::AuthClient(std::string base)
    : apiBase(std::move(base)), pollSleep([](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }) {}

bool AuthClient::Login(const std::u16string& deviceName, std::string& err) {
  const HttpClient client = MakeClient(apiBase);
  const std::string body =
      DumpCompact(json{{"deviceName", ToUtf8(deviceName)}, {"product", "tessarine"}});
  json data;
  if (!UnwrapR(client.Request("POST", kTicketPath, &body, std::string(), err), data, err)) {
    return false;
  }
  const std::string ticket = StringMember(data, "ticket");
  const std::string loginUrl = StringMember(data, "loginUrl");
  const int64_t expiresIn = ExpiresIn(data);
  // The ticket goes into the poll path as one encoded segment; "." and ".." cannot be one.
  const std::optional<std::string> ticketSegment = EncodePathSegment(ticket);
  if (!ticketSegment || loginUrl.empty()) {
    err = "服务响应缺少 ticket/loginUrl";
    return false;
  }

  // An address the opener refuses is not to be opened at all, by the program or by hand: it is
  // told in the refusal, never offered as the page.
  if (!sys::IsBrowsableUrl(loginUrl)) {
    err = "登录页面地址不可用，已拒绝（只打开 https:// 或本机 http:// 地址）: " +
          VisibleText(loginUrl);
    return false;
  }
  Print("请在浏览器中完成登录并确认（页面：" + VisibleText(loginUrl) + "）\n");
  uint32_t winErr = 0;
  if (!sys::OpenInBrowser(loginUrl, winErr)) {
    // A machine without a browser (or without the program that starts one) still logs in: the
    // page is opened by hand, here or on another device, and the confirmation is waited for
    // all the same.
    Print("无法自动打开浏览器（" + sys::BrowserFailureText(winErr) +
          "），请手动打开上面的页面；正在等待确认…\n");
  }

  const int64_t limitMs = expiresIn * 1000 + kGraceMs;
  if (limitMs <= 0) {
    err = kTimeoutText;
    return false;
  }
  const std::string pollPath = std::string(kTicketPath) + "/" + *ticketSegment;
  int failures = 0;
  for (int64_t elapsedMs = 0;;) {
    if (pollSleep) pollSleep(kPollIntervalMs);
    json poll;
    if (!UnwrapR(client.Request("GET", pollPath, nullptr, std::string(), err), poll, err)) {
      if (++failures >= kMaxPollFailures) {
        err = "登录状态轮询持续失败：" + err;
        return false;
      }
    } else {
      const std::string status = StringMember(poll, "status");
      if (status == "confirmed") {
        data = std::move(poll);
        break;
      }
      if (status != "pending") {
        err = "ticket 已过期，请重新 login";
        return false;
      }
      failures = 0;
    }
    elapsedMs += kPollIntervalMs;
    if (elapsedMs >= limitMs) {
      err = kTimeoutText;
      return false;
    }
  }

  token = StringMember(data, "token");
  const auto p = data.find("profile");
  profile = p != data.end() ? *p : json::object();
  if (token.empty()) {
    err = "confirmed 但无 token（服务异常）";
    return false;
  }
  std::string saveErr;
  if (!Save(saveErr)) {
    err = "登录成功但令牌保存失败: " + saveErr;
    return false;
  }
  const std::string nick = VisibleText(StringMember(profile, "nickName"));
  Print("登录成功" + (nick.empty() ? std::string() : "：" + nick) + "\n");
  return true;
}

bool AuthClient::Validate(std::string& err) {
  if (token.empty()) {
    err = "未登录";
    return false;
  }
  json data;
  if (!UnwrapR(MakeClient(apiBase).Request("GET", kMePath, nullptr, token, err), data, err)) {
    return false;
  }
  const auto p = data.is_object() ? data.find("profile") : data.end();
  profile = data.is_object() && p != data.end() ? *p : json::object();
  (void)Save(err);  // a failed save is reported in `err` but does not undo the validation
  return true;
}

bool AuthClient::Logout() {
  if (!token.empty()) {
    std::string ignored;
    (void)MakeClient(apiBase).Request("POST", kLogoutPath, nullptr, token, ignored);
  }
  token.clear();
  profile = json::object();
  const std::u16string path = StoragePath();
  if (!path.empty()) (void)sys::RemoveFile(path);
  return true;
}

}  // namespace tsn
