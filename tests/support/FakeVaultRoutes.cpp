// What the fake vault service answers on each route, and how a request finds its route.
#include <algorithm>

#include "tests/support/FakeVaultServiceImpl.h"

namespace tsn::test {
namespace {

using nlohmann::json;

// Route prefixes; MatchRoute compares them with the path after the caller has removed the query,
// so "/api/tessarine/version/latest?x=1" still reaches LatestVersion.
const std::string kAuth = "/api/software/auth";
const std::string kVaults = "/api/software/tessarine/vaults";
const std::string kLatest = "/api/tessarine/version/latest";
const std::string kLogin = "/login/";

// The only two wrap modes ReadKeyMaterial accepts; any other wrapMode text makes a create or
// wrap-mode request a bad request.
const char kCustody[] = "SERVER_CUSTODY";
const char kZeroKnowledge[] = "USER_PASSWORD";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Returns -1 for anything that is not a hex digit, so PercentDecode can leave a malformed escape
// in place.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes and copies every other byte as it is: "v%2F1" becomes "v/1", while "%G1" and
// a trailing "%4" stay literal; '+' is not turned into a space.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound check makes sure both digits exist before they are read.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The single non-empty segment after `prefix`, decoded; nothing when there is none.
std::optional<std::string> SegmentAfter(const std::string& path, const std::string& prefix) {
  if (!StartsWith(path, prefix)) return std::nullopt;
  const std::string rest = path.substr(prefix.size());
  // Rejects an empty rest and any further slash, checked before decoding, so "/login/tk1/x" finds
  // nothing while an encoded "%2F" stays inside the one segment.
  if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
  return PercentDecode(rest);
}

// `rest` is the path after ".../vaults/"; "v3/mount" splits into id "v3" and suffix "/mount".
// `param` is written before the method checks, so an Unknown answer may still leave it set.
FakeRoute MatchVaultRoute(const std::string& method, const std::string& rest,
                          std::string& param) {
  const size_t slash = rest.find('/');
  const std::string id = rest.substr(0, slash);
  const std::string suffix = slash == std::string::npos ? "" : rest.substr(slash);
  // An empty identifier, as in ".../vaults//name", matches nothing.
  if (id.empty()) return FakeRoute::Unknown;
  param = PercentDecode(id);
  // A route needs both its suffix and its method: PUT .../mount or GET .../name fall through to
  // Unknown.
  if (suffix.empty() && method == "DELETE") return FakeRoute::DeleteVault;
  if (suffix == "/name" && method == "PUT") return FakeRoute::RenameVault;
  if (suffix == "/wrap-mode" && method == "PUT") return FakeRoute::ChangeWrapMode;
  if (method == "POST") {
    if (suffix == "/mount") return FakeRoute::Mount;
    if (suffix == "/heartbeat") return FakeRoute::Heartbeat;
    if (suffix == "/unmount") return FakeRoute::Unmount;
  }
  return FakeRoute::Unknown;
}

// Every JSON answer has the envelope {"code","message","data"} with code equal to the HTTP status;
// a null `data` leaves the member out, which is how Refuse answers carry no data.
std::string EnvelopeText(int code, const std::string& message, const json& data) {
  json envelope = {{"code", code}, {"message", message}};
  if (!data.is_null()) envelope["data"] = data;
  return envelope.dump();
}

// With no argument the data is an empty object, so the answer still carries "data":{}.
FakeAnswer Ok(const json& data = json::object()) { return {200, EnvelopeText(200, "ok", data)}; }

FakeAnswer Refuse(int status, const std::string& message) {
  return {status, EnvelopeText(status, message, nullptr)};
}

FakeAnswer BadRequest() { return Refuse(400, "参数错误"); }
FakeAnswer NoVault() { return Refuse(404, "保险库不存在"); }

// Parsing with exceptions off yields a discarded value on malformed text; that and any non-object
// body both count as no body.
std::optional<json> BodyObject(const RecordedRequest& request) {
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing or non-string member reads as empty, and callers treat empty as absent.
std::string TextMember(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The wrap mode, key blob and KDF text of a create or wrap-mode request, checked.
bool ReadKeyMaterial(const json& body, FakeVault& vault) {
  const std::string mode = TextMember(body, "wrapMode");
  const std::string blob = TextMember(body, "keyBlob");
  const auto kdf = body.find("kdfParams");
  if (blob.empty() || kdf == body.end()) return false;
  if (mode == kCustody) {
    if (!kdf->is_null()) return false;
    vault.kdfParams.clear();
  } else if (mode == kZeroKnowledge) {
    if (!kdf->is_string() || kdf->get<std::string>().empty()) return false;
    vault.kdfParams = kdf->get<std::string>();
  } else {
    return false;
  }
  vault.wrapMode = mode;
  vault.keyBlob = blob;
  return true;
}

json MountData(const FakeVault& v) {
  json data = {{"vaultId", v.vaultId},
               {"wrapMode", v.wrapMode},
               {"keyBlob", v.keyBlob},
               {"algoVer", v.algoVer},
               {"offlineGraceHours", v.offlineGraceHours},
               {"offlineCacheHours", v.offlineCacheHours}};
  // Only zero-knowledge mounts carry kdfParams; custody answers omit the member.
  if (v.wrapMode == kZeroKnowledge) data["kdfParams"] = v.kdfParams;
  return data;
}

// Ticket, TicketPoll, LoginPage, LatestVersion, File and Unknown answer without a token.
bool NeedsToken(FakeRoute route) {
  switch (route) {
    case FakeRoute::Me:
    case FakeRoute::Logout:
    case FakeRoute::ListVaults:
    case FakeRoute::CreateVault:
    case FakeRoute::RenameVault:
    case FakeRoute::ChangeWrapMode:
    case FakeRoute::DeleteVault:
    case FakeRoute::Mount:
    case FakeRoute::Heartbeat:
    case FakeRoute::Unmount:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Exact named routes are tried before the file table, so a file registered under a route's path
// never shadows it. Any path under ".../vaults/" goes to MatchVaultRoute whatever the method.
FakeRoute MatchRoute(const std::string& method, const std::string& rawPath,
                     const std::map<std::string, std::string>& files, std::string& param) {
  if (method == "POST" && rawPath == kAuth + "/ticket") return FakeRoute::Ticket;
  if (method == "GET") {
    if (auto t = SegmentAfter(rawPath, kAuth + "/ticket/")) {
      param = *t;
      return FakeRoute::TicketPoll;
    }
    if (auto t = SegmentAfter(rawPath, kLogin)) {
      param = *t;
      return FakeRoute::LoginPage;
    }
    if (rawPath == kAuth + "/me") return FakeRoute::Me;
    if (rawPath == kVaults) return FakeRoute::ListVaults;
    if (rawPath == kLatest) return FakeRoute::LatestVersion;
    if (files.count(rawPath) != 0) {
      param = rawPath;
      return FakeRoute::File;
    }
  }
  if (method == "POST" && rawPath == kAuth + "/logout") return FakeRoute::Logout;
  if (method == "POST" && rawPath == kVaults) return FakeRoute::CreateVault;
  if (StartsWith(rawPath, kVaults + "/")) {
    return MatchVaultRoute(method, rawPath.substr(kVaults.size() + 1), param);
  }
  return FakeRoute::Unknown;
}

// Linear search; the returned pointer lives only until the vector next grows, and callers hold
// `mutex`.
FakeTicket* FakeVaultService::Impl::FindTicket(const std::string& id) {
  const auto it = std::find_if(tickets.begin(), tickets.end(),
                               [&](const FakeTicket& t) { return t.id == id; });
  return it == tickets.end() ? nullptr : &*it;
}

FakeVault* FakeVaultService::Impl::FindVault(const std::string& id) {
  const auto it = std::find_if(vaults.begin(), vaults.end(),
                               [&](const FakeVault& v) { return v.vaultId == id; });
  return it == vaults.end() ? nullptr : &*it;
}

// The token check runs before any route logic, so a request without a valid token gets 401 even
// for a vault that does not exist.
FakeAnswer FakeVaultService::Impl::Route(FakeRoute route, const std::string& param,
                                         const RecordedRequest& request) {
  std::string token;
  if (NeedsToken(route)) {
    const std::string auth = request.Header("Authorization").value_or("");
    // "Bearer " is seven characters and is matched case-sensitively; any other scheme leaves the
    // token empty.
    token = StartsWith(auth, "Bearer ") ? auth.substr(7) : std::string();
    if (token.empty() || tokens.count(token) == 0) return Refuse(401, "登录已失效");
  }
  const auto body = BodyObject(request);

  switch (route) {
    case FakeRoute::Ticket: {
      if (!body || TextMember(*body, "product") != "tessarine" ||
          TextMember(*body, "deviceName").empty()) {
        return BadRequest();
      }
      // The ticket copies the plan in force now, so a later SetTicketPlan changes only tickets
      // made afterwards.
      FakeTicket ticket{NextId("tk"), ticketPlan};
      json data = {{"ticket", ticket.id},
                   {"loginUrl", "http://127.0.0.1:" + std::to_string(port) + kLogin + ticket.id}};
      if (!ticket.plan.expiresIn.is_null()) data["expiresIn"] = ticket.plan.expiresIn;
      tickets.push_back(std::move(ticket));
      return Ok(data);
    }
    case FakeRoute::TicketPoll: {
      FakeTicket* ticket = FindTicket(param);
      // An unknown ticket is answered as expired, not with a 404.
      if (!ticket) return Ok({{"status", "expired"}});
      ++ticket->polls;
      // With pendingPolls 2, polls 1 and 2 answer pending and poll 3 gets the final status; with
      // -1 only a confirmation makes it due, and confirmation makes any poll due at once.
      const bool due = ticket->confirmed || (ticket->plan.pendingPolls >= 0 &&
                                             ticket->polls > ticket->plan.pendingPolls);
      if (!due) return Ok({{"status", "pending"}});
      // Any final status other than "confirmed" is sent as it stands, with no token.
      if (ticket->plan.finalStatus != "confirmed") return Ok({{"status", ticket->plan.finalStatus}});
      // Each due confirmed poll registers a token again; with no planned token, every such poll
      // gets a fresh one.
      const std::string issued = ticket->plan.token.empty() ? NextId("token-") : ticket->plan.token;
      tokens[issued] = ticket->plan.profile;
      return Ok({{"status", "confirmed"}, {"token", issued}, {"profile", ticket->plan.profile}});
    }
    case FakeRoute::LoginPage: {
      FakeTicket* ticket = FindTicket(param);
      // The login page answers plain HTML, not the JSON envelope.
      if (!ticket) return {404, "<p>登录链接无效</p>", "text/html; charset=utf-8"};
      ticket->confirmed = true;
      return {200, "<p>登录已确认</p>", "text/html; charset=utf-8"};
    }
    case FakeRoute::Me:
      return Ok({{"profile", tokens[token]}});
    case FakeRoute::Logout:
      // Only the presented token is dropped; other tokens with the same profile stay valid.
      tokens.erase(token);
      return Ok();
    case FakeRoute::ListVaults: {
      json list = json::array();
      for (const auto& v : vaults) {
        list.push_back({{"vaultId", v.vaultId},
                        {"vaultName", v.vaultName},
                        {"wrapMode", v.wrapMode},
                        {"algoVer", v.algoVer}});
      }
      return Ok(list);
    }
    case FakeRoute::CreateVault: {
      FakeVault vault;
      if (!body || TextMember(*body, "vaultName").empty() || !ReadKeyMaterial(*body, vault)) {
        return BadRequest();
      }
      // NextId shares one counter with tickets and tokens, so after "tk1" the first vault is "v2".
      vault.vaultId = NextId("v");
      vault.vaultName = TextMember(*body, "vaultName");
      vaults.push_back(vault);
      return Ok({{"vaultId", vault.vaultId}});
    }
    case FakeRoute::RenameVault: {
      FakeVault* vault = FindVault(param);
      if (!vault) return NoVault();
      if (!body || TextMember(*body, "name").empty()) return BadRequest();
      vault->vaultName = TextMember(*body, "name");
      return Ok();
    }
    case FakeRoute::ChangeWrapMode: {
      FakeVault* vault = FindVault(param);
      if (!vault) return NoVault();
      // The stored vault is replaced only after the new key material passes its checks.
      FakeVault changed = *vault;
      if (!body || !ReadKeyMaterial(*body, changed)) return BadRequest();
      *vault = changed;
      return Ok();
    }
    case FakeRoute::DeleteVault: {
      if (!FindVault(param)) return NoVault();
      // Mount sessions of the deleted vault go with it.
      std::erase_if(vaults, [&](const FakeVault& v) { return v.vaultId == param; });
      std::erase_if(sessions, [&](const FakeSession& s) { return s.vaultId == param; });
      return Ok();
    }
    case FakeRoute::Mount: {
      const FakeVault* vault = FindVault(param);
      if (!vault) return NoVault();
      const std::string sessionId = body ? TextMember(*body, "sessionId") : std::string();
      if (sessionId.empty()) return BadRequest();
      // Mounting again with the same sessionId adds a second entry; sessionsOpened counts every
      // successful mount.
      sessions.push_back({param, sessionId, 0});
      ++sessionsOpened;
      return Ok(MountData(*vault));
    }
    case FakeRoute::Heartbeat:
    case FakeRoute::Unmount: {
      // A missing sessionId reads as empty, and since Mount refuses empty ids it matches no
      // session.
      const std::string sessionId = body ? TextMember(*body, "sessionId") : std::string();
      const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const FakeSession& s) {
        return s.vaultId == param && s.sessionId == sessionId;
      });
      if (route == FakeRoute::Unmount) {
        const bool found = it != sessions.end();
        if (found) sessions.erase(it);
        return Ok({{"released", found}});  // false: no such session (yet)
      }
      // Heartbeat, unlike Unmount, refuses an unknown session with 409.
      if (it == sessions.end()) return Refuse(409, "挂载会话不存在");
      ++it->heartbeats;
      return Ok();
    }
    case FakeRoute::LatestVersion:
      // A null `latest` leaves "data" out of the envelope.
      return {200, EnvelopeText(200, "ok", latest)};
    case FakeRoute::File:
      // Files are sent raw as octet-stream, without the envelope.
      return {200, files[param], "application/octet-stream"};
    case FakeRoute::Unknown:
      break;
  }
  // Reached only by Unknown, since every other case returns.
  return Refuse(404, "接口不存在");
}

}  // namespace tsn::test
