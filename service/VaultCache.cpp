// Writing, reading, listing and deleting offline cache entries.
#include "service/VaultCache.h"

#include <openssl/crypto.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/StateFile.h"
#include "platform/WinError.h"
#include "service/ProtectedJson.h"
#include "service/ServiceJson.h"

namespace tsn {
namespace {

using nlohmann::json;

constexpr char16_t kDescription[] = u"Tessarine.vaultcache.v1";
// Entry files of 1 MiB or more are not opened.
constexpr uint64_t kMaxEntryFile = 1024 * 1024 - 1;
// FromJson rejects any entry whose "v" is not this number.
constexpr int kFormatVersion = 1;

// cachedAt as a 64-bit integer: 0 when absent; a fraction is dropped. A member of another type,
// or out of range, makes the entry unreadable.
bool CachedAtMember(const json& obj, int64_t& out) {
  const auto it = obj.find("cachedAt");
  if (it == obj.end()) {
    out = 0;
    return true;
  }
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    // Values above the int64 maximum are rejected rather than wrapped to negative.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  if (it->is_number_integer()) {
    out = it->get<int64_t>();
    return true;
  }
  if (!it->is_number_float()) return false;
  // 2^63 is exact as a double; INT64_MAX is not.
  const double v = std::trunc(it->get<double>());
  // NaN fails both comparisons and is rejected. For example, 1700000000.9 truncates to 1700000000.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// algoVer and cacheHours: 0 when absent, otherwise a number within 32 bits.
bool Int32Member(const json& obj, const char* name, int32_t& out) {
  const auto it = obj.find(name);
  if (it == obj.end()) {
    out = 0;
    return true;
  }
  const auto value = ToInt32(*it, false);
  if (!value) return false;
  out = *value;
  return true;
}

// The entry as its JSON object; the caller wipes "mk" after use.
json ToJson(const VaultCacheEntry& e) {
  json obj = json::object();
  obj["algoVer"] = e.algoVer;
  obj["apiBase"] = e.apiBase;
  // An empty blob and an absent key are left out, and FromJson reads them back as empty and hasMk
  // false.
  if (!e.blob.empty()) obj["blob"] = e.blob;
  obj["cacheHours"] = e.cacheHours;
  obj["cachedAt"] = e.cachedAt;
  obj["kdfParams"] = e.kdfParams;
  if (e.hasMk) obj["mk"] = Base64Encode(e.mk.data(), e.mk.size());
  obj["v"] = kFormatVersion;
  obj["vaultId"] = e.vaultId;
  obj["vaultName"] = e.vaultName;
  obj["wrapMode"] = e.wrapMode;
  return obj;
}

// Fills `e` from the decrypted entry.
bool FromJson(json& obj, VaultCacheEntry& e) {
  if (!obj.is_object()) return false;
  const auto v = obj.find("v");
  // "v" must be a number equal to kFormatVersion. An absent or string "v" rejects the entry.
  if (v == obj.end() || !v->is_number() || *v != kFormatVersion) return false;
  e.vaultId = StringMember(obj, "vaultId");
  e.vaultName = StringMember(obj, "vaultName");
  e.wrapMode = StringMember(obj, "wrapMode");
  e.kdfParams = StringMember(obj, "kdfParams");
  e.apiBase = StringMember(obj, "apiBase");
  if (!Int32Member(obj, "algoVer", e.algoVer) || !CachedAtMember(obj, e.cachedAt) ||
      !Int32Member(obj, "cacheHours", e.cacheHours)) {
    return false;
  }
  e.hasMk = false;
  bool ok = true;
  const auto mk = obj.find("mk");
  // An absent, empty or non-string "mk" just leaves hasMk false.
  if (mk != obj.end() && mk->is_string() && !mk->get_ref<const std::string&>().empty()) {
    std::string& text = mk->get_ref<std::string&>();
    auto key = Base64Decode(text);
    // The base64 key text is wiped inside the parsed object once decoded.
    WipeString(text);
    if (key && key->size() == e.mk.size()) {
      std::memcpy(e.mk.data(), key->data(), key->size());
      e.hasMk = true;
    } else {
      // A key of the wrong length fails the read even though the other fields are already filled
      // in.
      ok = false;
    }
    if (key) OPENSSL_cleanse(key->data(), key->size());
  }
  e.blob = StringMember(obj, "blob");
  return ok;
}

bool EndsWithBin(const std::u16string& name) {
  if (name.size() < 4) return false;
  const std::u16string tail = name.substr(name.size() - 4);
  for (size_t i = 0; i < 4; ++i) {
    // Lower-cases ASCII only, so "X.BIN" matches.
    const char16_t c = tail[i] >= u'A' && tail[i] <= u'Z' ? tail[i] + 32 : tail[i];
    if (c != u".bin"[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string VaultCacheDir() {
  const std::u16string appData = AppDataDir();
  if (appData.empty()) return {};
  return sys::JoinPath(appData, u"vaultcache");
}

std::u16string VaultCachePath(const std::string& vaultId) {
  const std::u16string dir = VaultCacheDir();
  if (dir.empty()) return {};
  std::u16string name = ToUtf16(vaultId);
  for (char16_t& c : name) {
    // For example, "ab12" becomes "__12.bin". Different identifiers can share one file, and
    // VaultCacheRead catches that by comparing the stored vaultId.
    if (c < u'0' || c > u'9') c = u'_';
  }
  return sys::JoinPath(dir, name + u".bin");
}

bool VaultCacheWrite(const VaultCacheEntry& entry, std::string& err) {
  const std::u16string dir = VaultCacheDir();
  const uint32_t dirErr = dir.empty() ? sys::kErrPathNotFound : sys::CreateStateFolder(dir);
  // An existing folder counts as success.
  if (dirErr != sys::kErrSuccess && dirErr != sys::kErrAlreadyExists) {
    err = "创建缓存目录失败: " + sys::WinErrorText(dirErr);
    return false;
  }
  json obj = ToJson(entry);
  std::vector<uint8_t> blob;
  uint32_t winErr = 0;
  const bool sealed = SealJson(obj, kDescription, blob, winErr);
  // The key text is wiped from the JSON after sealing, whether sealing succeeded or not.
  if (entry.hasMk) WipeString(obj["mk"].get_ref<std::string&>());
  if (!sealed) {
    err = "DPAPI 加密失败: " + sys::WinErrorText(winErr);
    return false;
  }
  const std::u16string path = VaultCachePath(entry.vaultId);
  const std::u16string tmp = path + u".tmp";
  // The entry is written to a temporary file and moved over the real one, so a failed write never
  // leaves a partial entry at the real path.
  const auto written = sys::WriteStateFile(tmp, blob.data(), blob.size());
  if (written.failedAt != sys::StateWriteStage::kDone) {
    // The temporary file is removed only when the failure came at the write stage.
    if (written.failedAt == sys::StateWriteStage::kWrite) sys::RemoveFile(tmp);
    err = "缓存写入失败: " + sys::WinErrorText(written.winErr);
    return false;
  }
  if (!sys::MoveEntry(tmp, path, sys::kMoveReplaceExisting)) {
    const uint32_t moveErr = sys::LastWinError();
    sys::RemoveFile(tmp);
    err = "缓存落盘失败: " + sys::WinErrorText(moveErr);
    return false;
  }
  return true;
}

bool VaultCacheRead(const std::string& vaultId, VaultCacheEntry& entry) {
  auto obj = OpenJsonFile(VaultCachePath(vaultId), kMaxEntryFile);
  // The identifier check rejects files shared by several sanitised names, or copied under another
  // name.
  return obj && FromJson(*obj, entry) && !entry.vaultId.empty() && entry.vaultId == vaultId;
}

std::vector<VaultCacheEntry> VaultCacheList() {
  std::vector<VaultCacheEntry> entries;
  const std::u16string dir = VaultCacheDir();
  if (dir.empty()) return entries;
  for (const auto& found : sys::ListStateFolder(dir)) {
    // Skips folders, a bare ".bin" and ".tmp" leftovers.
    if (found.isFolder || found.name.size() <= 4 || !EndsWithBin(found.name)) continue;
    VaultCacheEntry entry;
    // The file stem is passed as the identifier, so only digit-only identifiers read back. "ab12"
    // is stored as "__12.bin", and "__12" is not "ab12", so it is not listed.
    if (VaultCacheRead(ToUtf8(found.name.substr(0, found.name.size() - 4)), entry)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

void VaultCacheDelete(const std::string& vaultId) {
  const std::u16string path = VaultCachePath(vaultId);
  // With no application-data folder the path is empty and nothing is removed.
  if (!path.empty()) sys::RemoveFile(path);
}

}  // namespace tsn
