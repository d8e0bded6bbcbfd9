/*
 * Wraps the vault service's vault endpoints, mostly through CallJson. CallJson builds a fresh HTTP
 * client from apiBase and timeouts for each request, sends the bearer token, and unwraps the
 * answer envelope into its data or JSON null with an error. Vault identifiers enter URLs only
 * through VaultPath, so a segment that cannot be encoded stops the call before any request is
 * made. Request bodies, raw answers and key copies are wiped once used. Mount and Heartbeat sort
 * answers by HTTP status and envelope code, and Mount hands its session back through Unmount when
 * the key material cannot be used.
 */
#include "service/TessarineApi.h"

#include <openssl/crypto.h>

#include <cstring>
#include <optional>
#include <utility>

#include "service/HttpClient.h"
#include "service/ServiceJson.h"
#include "service/UrlPath.h"

namespace tsn {

const char kWrapCustody[] = "SERVER_CUSTODY";
const char kWrapZeroKnowledge[] = "USER_PASSWORD";

namespace {

using nlohmann::json;

const char kVaultsPath[] = "/api/software/tessarine/vaults";
const char kBadVaultId[] = "保险库标识非法";
const char kNothingReleased[] = "服务未释放该会话（它不持有这个会话）";

// P + "/" + the encoded identifier + `suffix`; nothing for an identifier that cannot be one
// path segment.
std::optional<std::string> VaultPath(const std::string& vaultId, const char* suffix) {
  // For example, "ab/c" with suffix "/mount" gives kVaultsPath + "/ab%2Fc/mount". "", "." and ".."
  // give nothing.
  const auto segment = EncodePathSegment(vaultId);
  if (!segment) return std::nullopt;
  return std::string(kVaultsPath) + "/" + *segment + suffix;
}

json KdfMember(const std::string& kdfParams) {
  // Empty parameter text is sent as JSON null rather than as "".
  return kdfParams.empty() ? json(nullptr) : json(kdfParams);
}

// One element of the list; false when it is not an object or a member has the wrong type.
bool ReadVault(const json& element, VaultInfo& info) {
  if (!element.is_object()) return false;
  const auto text = [&](const char* key, std::string& out) {
    const auto it = element.find(key);
    // An absent member leaves the field as it was and still counts as valid.
    if (it == element.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("vaultId", info.vaultId) || !text("vaultName", info.vaultName) ||
      !text("wrapMode", info.wrapMode)) {
    return false;
  }
  const auto algo = element.find("algoVer");
  if (algo == element.end()) return true;
  const auto value = ToInt32(*algo, true);
  // A present algoVer that ToInt32 cannot convert rejects the whole element, and with it the list.
  if (!value) return false;
  info.algoVer = *value;
  return true;
}

// A member of the mount answer that must be a JSON number; 0 otherwise (or out of range).
int32_t NumberMember(const json& data, const char* key) {
  if (!data.is_object()) return 0;
  const auto it = data.find(key);
  if (it == data.end()) return 0;
  // Anything ToInt32 cannot convert becomes 0, so a mount never fails on these members.
  return ToInt32(*it, false).value_or(0);
}

// Takes the key text out of the answer and overwrites it there.
std::string TakeKeyBlob(json& data) {
  std::string text = StringMember(data, "keyBlob");
  // Overwrites the text inside the parsed answer, so the returned copy is the only plaintext left.
  if (!text.empty()) WipeString(data["keyBlob"].get_ref<std::string&>());
  return text;
}

}  // namespace

TessarineApi::TessarineApi(std::string base, std::string bearer)
    : apiBase(std::move(base)), token(std::move(bearer)) {}

json TessarineApi::CallJson(const char* method, const std::string& path, const json* body,
                            std::string& err, int* httpStatus) const {
  // No connection state is kept between calls: each call builds its own client and copies the
  // timeouts.
  HttpClient client = MakeClient(apiBase);
  client.timeouts = timeouts;
  std::string text;
  if (body) text = DumpCompact(*body);
  HttpResponse response = client.Request(method, path, body ? &text : nullptr, token, err);
  // The serialised body can carry key blobs, so it is wiped as soon as the request returns.
  WipeString(text);
  if (httpStatus) *httpStatus = response.status;
  // No answer at all, and err keeps whatever the transport set.
  if (response.status == 0) return nullptr;
  auto envelope = ReadEnvelope(response, err);
  // The raw answer may hold key material, so it is wiped once parsed.
  WipeString(response.body);
  if (!envelope) return nullptr;
  // Success is judged by the envelope code, not by the HTTP status.
  if (envelope->code == 200) return std::move(envelope->data);
  err = RefusalText(*envelope, response.status);
  // The conflict prefix marks a 409 found in either the HTTP status or the envelope code.
  if (response.status == 409 || envelope->code == 409) err = kConflictPrefix + err;
  return nullptr;
}

bool TessarineApi::ListVaults(std::vector<VaultInfo>& vaults, std::string& err) const {
  const json data = CallJson("GET", kVaultsPath, nullptr, err);
  if (!data.is_array()) {
    // err is empty only when the call itself succeeded but its data was not an array, for example
    // an object.
    if (err.empty()) err = "服务响应缺少保险库列表";
    return false;
  }
  // The list is built in a local, so one malformed element fails the call and `vaults` is left
  // untouched.
  std::vector<VaultInfo> list;
  list.reserve(data.size());
  for (const auto& element : data) {
    VaultInfo info;
    if (!ReadVault(element, info)) {
      err = "服务响应中的保险库列表格式非法";
      return false;
    }
    list.push_back(std::move(info));
  }
  vaults = std::move(list);
  return true;
}

bool TessarineApi::CreateVaultEx(const std::string& name, const std::string& wrapMode,
                                 const std::string& keyBlob, const std::string& kdfParams,
                                 std::string& vaultIdOut, std::string& err) const {
  json body = {{"vaultName", name}, {"wrapMode", wrapMode}, {"keyBlob", keyBlob},
               {"kdfParams", KdfMember(kdfParams)}};
  const json data = CallJson("POST", kVaultsPath, &body, err);
  // Wipes the body's own copy of the key blob whether or not the call succeeded.
  WipeString(body["keyBlob"].get_ref<std::string&>());
  if (data.is_null()) return false;
  const std::string vaultId = StringMember(data, "vaultId");
  // A code-200 answer without a vaultId string still counts as failure.
  if (vaultId.empty()) {
    err = "服务响应缺少 vaultId";
    return false;
  }
  vaultIdOut = vaultId;
  return true;
}

bool TessarineApi::CreateVault(const std::string& name, std::string& vaultIdOut,
                               std::string& err) const {
  uint8_t key[32];
  RandomBytes(key, sizeof key);
  std::string keyText = Base64Encode(key, sizeof key);
  // The 32 raw bytes are cleansed right after encoding. The base64 text is wiped after the call,
  // on success or failure.
  OPENSSL_cleanse(key, sizeof key);
  const bool ok = CreateVaultEx(name, kWrapCustody, keyText, std::string(), vaultIdOut, err);
  WipeString(keyText);
  return ok;
}

bool TessarineApi::RenameVault(const std::string& vaultId, const std::string& newName,
                               std::string& err) const {
  const auto path = VaultPath(vaultId, "/name");
  // VaultPath refuses "", "." and "..". The same check guards every call that puts an identifier
  // into a path.
  if (!path) {
    err = kBadVaultId;
    return false;
  }
  const json body = {{"name", newName}};
  return !CallJson("PUT", *path, &body, err).is_null();
}

bool TessarineApi::ChangeWrapMode(const std::string& vaultId, const std::string& wrapMode,
                                  const std::string& keyBlob, const std::string& kdfParams,
                                  std::string& err) const {
  const auto path = VaultPath(vaultId, "/wrap-mode");
  if (!path) {
    err = kBadVaultId;
    return false;
  }
  json body = {{"wrapMode", wrapMode}, {"keyBlob", keyBlob}, {"kdfParams", KdfMember(kdfParams)}};
  const bool ok = !CallJson("PUT", *path, &body, err).is_null();
  WipeString(body["keyBlob"].get_ref<std::string&>());
  return ok;
}

bool TessarineApi::DeleteVault(const std::string& vaultId, std::string& err) const {
  // An empty suffix addresses the vault resource itself.
  const auto path = VaultPath(vaultId, "");
  if (!path) {
    err = kBadVaultId;
    return false;
  }
  return !CallJson("DELETE", *path, nullptr, err).is_null();
}

bool TessarineApi::Mount(const std::string& vaultId, MountResult& result, std::string& err,
                         bool* serverUnreachable, const MountAskedFn& asked) const {
  // Reset first, so a refused identifier reports the server as reachable.
  if (serverUnreachable) *serverUnreachable = false;
  uint8_t raw[16];
  RandomBytes(raw, sizeof raw);
  // The 32-hex-digit session identifier is made before the path check, so result.sessionId is set
  // even when the identifier is refused.
  result.sessionId = HexEncode(raw, sizeof raw);

  const auto path = VaultPath(vaultId, "/mount");
  if (!path) {
    err = kBadVaultId;
    return false;
  }
  const json body = {{"sessionId", result.sessionId}};
  // Runs before the request so the caller knows the session it may later have to release.
  if (asked) asked(*this, vaultId, result.sessionId);
  int status = 0;
  json data = CallJson("POST", *path, &body, err, &status);
  if (data.is_null()) {
    // For example, no answer or 503 marks the server unreachable. 403 or 409 does not, because
    // those come from a service that answered.
    if (serverUnreachable && (status == 0 || status > 499)) *serverUnreachable = true;
    return false;
  }

  const std::string answeredId = StringMember(data, "vaultId");
  // Falls back to the requested identifier when the answer has none.
  result.vaultId = answeredId.empty() ? vaultId : answeredId;
  result.wrapMode = StringMember(data, "wrapMode");
  result.kdfParams = StringMember(data, "kdfParams");
  result.algoVer = NumberMember(data, "algoVer");
  result.offlineGraceHours = NumberMember(data, "offlineGraceHours");
  result.offlineCacheHours = NumberMember(data, "offlineCacheHours");
  std::string keyText = TakeKeyBlob(data);

  if (result.wrapMode == kWrapZeroKnowledge) {
    result.keyBlob = std::move(keyText);
    // A zero-knowledge mount keeps the key wrapped and needs both the blob and its KDF parameters.
    if (!result.keyBlob.empty() && !result.kdfParams.empty()) return true;
    err = "服务响应缺少 keyBlob/kdfParams";
  } else {
    auto key = Base64Decode(keyText);
    WipeString(keyText);
    // A custody key must decode to exactly masterKey.size() bytes. 44 base64 characters of 32
    // bytes pass, 24 characters of 16 bytes fail.
    const bool usable = key && key->size() == result.masterKey.size();
    if (usable) std::memcpy(result.masterKey.data(), key->data(), key->size());
    // The decoded copy is cleansed whether or not it was usable.
    if (key && !key->empty()) OPENSSL_cleanse(key->data(), key->size());
    if (usable) return true;
    err = "服务下发密钥格式非法";
  }
  // The service already opened the session, so it is released here. The outcome of that release is
  // not checked.
  Unmount(result.vaultId, result.sessionId);
  return false;
}

BeatStatus TessarineApi::Heartbeat(const std::string& vaultId, const std::string& sessionId,
                                   std::string& err) const {
  const auto path = VaultPath(vaultId, "/heartbeat");
  if (!path) {
    err = kBadVaultId;
    return BeatStatus::Rejected;
  }
  // Heartbeat sends its own request instead of using CallJson, so it can tell server faults from
  // refusals.
  const std::string body = DumpCompact(json{{"sessionId", sessionId}});
  HttpClient client = MakeClient(apiBase);
  client.timeouts = timeouts;
  const HttpResponse response = client.Request("POST", *path, &body, token, err);
  // No answer is Transient, with err as the transport set it.
  if (response.status == 0) return BeatStatus::Transient;
  // Any 5xx is Transient without reading the body.
  if (response.status > 499) {
    err = "服务端故障（HTTP " + std::to_string(response.status) + "）";
    return BeatStatus::Transient;
  }
  const auto envelope = ReadEnvelope(response, err);
  // A body that is not a readable envelope counts as Rejected.
  if (!envelope) return BeatStatus::Rejected;
  if (envelope->code == 200) return BeatStatus::Ok;
  if (response.status == 409 || envelope->code == 409) {
    // A conflict carries the envelope message itself rather than RefusalText.
    err = kConflictPrefix + envelope->message;
    return BeatStatus::Conflict;
  }
  err = RefusalText(*envelope, response.status);
  return BeatStatus::Rejected;
}

bool TessarineApi::Unmount(const std::string& vaultId, const std::string& sessionId,
                           std::string* err, int* httpStatus) const {
  std::string reason;
  // Reset first, so a refused identifier reports 0, meaning no request was sent.
  if (httpStatus) *httpStatus = 0;
  const auto path = VaultPath(vaultId, "/unmount");
  bool released = false;
  if (!path) {
    reason = kBadVaultId;
  } else {
    const json body = {{"sessionId", sessionId}};
    const json data = CallJson("POST", *path, &body, reason, httpStatus);
    released = !data.is_null();
    // An answer that says it released nothing (no such session, or not yet: a mount request
    // still out may open it later) is no release.
    const auto said = data.is_object() ? data.find("released") : data.end();
    // Only an explicit boolean false demotes the release. An absent or non-boolean "released"
    // counts as released.
    if (released && said != data.end() && said->is_boolean() && !said->get<bool>()) {
      released = false;
      reason = kNothingReleased;
    }
  }
  if (err) *err = std::move(reason);
  return released;
}

}  // namespace tsn
