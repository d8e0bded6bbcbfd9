#include "service/KeyAcquisition.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "service/AuthClient.h"
#include "service/DevKeyFile.h"
#include "service/DisplayText.h"
#include "service/ServiceJson.h"
#include "service/VaultCache.h"

namespace tsn {
namespace {

constexpr char kNoPromptText[] = "当前前端不支持安全密码输入（请使用 CLI）";
constexpr char kCancelledText[] = "安全密码输入取消";
constexpr char kUnreachable[] = "服务端不可达";

// How long an answer of the service may take before the wait is told.
constexpr auto kWaitNoticeAfter = std::chrono::seconds(3);

// Tells once, after kWaitNoticeAfter, that the service is still being waited for, unless the
// scope has ended by then (its end waits for a line being told). Without a thread for it the
// wait goes untold.
class WaitNotice {
 public:
  WaitNotice(const LogFn& log, std::string text) {
    try {
      thread_ = std::thread([this, log, text = std::move(text)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_.wait_for(lock, kWaitNoticeAfter, [this] { return done_; })) log(text);
      });
    } catch (const std::system_error&) {
    }
  }
  ~WaitNotice() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

constexpr char kWaitText[] = "⏳ 正在等待服务端响应（最多 45 秒）…";

// Overwrites the characters of a wrapped key when the scope ends, whichever way it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { WipeString(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

// Asks for the key-encryption key under the KDF text and unwraps `blob` into `key`. The KDF text
// is the wrap's associated data.
bool UnwrapWithPassword(const std::string& kdfText, const std::string& blob,
                        const PromptKekFn& promptKek, SecureBuffer& key,
                        const char* badParamsText, const char* wrongText, std::string& err) {
  KdfParams params;  // 65536 KiB, 3 passes, a zero salt until the text fills them
  if (!KdfParamsFromJson(kdfText, params)) {
    err = badParamsText;
    return false;
  }
  if (!promptKek) {
    err = kNoPromptText;
    return false;
  }
  unsigned char kek[32] = {};
  std::string message;
  if (!promptKek(params, kek, message)) {
    OPENSSL_cleanse(kek, sizeof kek);
    err = message.empty() ? std::string(kCancelledText) : message;
    return false;
  }
  uint8_t masterKey[32];
  const bool unwrapped = UnwrapMasterKey(blob, kek, kdfText, masterKey);
  OPENSSL_cleanse(kek, sizeof kek);
  if (unwrapped) std::memcpy(key.data(), masterKey, sizeof masterKey);
  OPENSSL_cleanse(masterKey, sizeof masterKey);
  if (!unwrapped) err = wrongText;
  return unwrapped;
}

// The key from the vault's offline cache entry.
// `why` says why the service was not asked ("服务端不可达", "未登录"); only the line of a mount
// from the cache tells it, since every failure's text follows the caller's own.
bool AcquireFromCache(const char* why, std::string vaultId, const PromptKekFn& promptKek,
                      const LogFn& log, KeyAcquisition& out, std::string& err) {
  if (vaultId.empty()) {
    const std::vector<VaultCacheEntry> entries = VaultCacheList();
    if (entries.empty()) {
      err = "本机无任何离线缓存（须先在线挂载一次）";
      return false;
    }
    if (entries.size() > 1) {
      err = "本机有多个离线缓存，请指定 --vault <id>";
      return false;
    }
    vaultId = entries.front().vaultId;
  }
  VaultCacheEntry entry;
  WipeOnExit wipeBlob(entry.blob);
  if (!VaultCacheRead(vaultId, entry)) {
    err = "保险库 " + VisibleText(vaultId) + " 在本机没有离线缓存（须先在线挂载一次）";
    return false;
  }
  if (!VaultCacheFresh(entry)) {
    err = "离线缓存已过期（有效期 " + std::to_string(entry.cacheHours) + " 小时），请联网挂载续期";
    return false;
  }
  if (entry.wrapMode == kWrapZeroKnowledge) {
    if (!UnwrapWithPassword(entry.kdfParams, entry.blob, promptKek, out.key,
                            "离线缓存 kdfParams 解析失败", "安全密码错误或缓存数据损坏", err)) {
      return false;
    }
  } else if (entry.hasMk) {
    std::memcpy(out.key.data(), entry.mk.data(), out.key.size());
    OPENSSL_cleanse(entry.mk.data(), entry.mk.size());
  } else {
    err = "离线缓存缺少密钥材料（数据损坏？），请联网挂载";
    return false;
  }
  out.offline = true;
  MountResult& result = out.mountResult;
  result.vaultId = entry.vaultId;
  result.wrapMode = entry.wrapMode;
  result.kdfParams = entry.kdfParams;
  result.algoVer = entry.algoVer;
  result.offlineGraceHours = 0;
  result.offlineCacheHours = entry.cacheHours;
  log(std::string("📴 ") + why + "，已用本地离线缓存挂载（保险库 " + VisibleText(entry.vaultId) + "，缓存有效期 " +
      std::to_string(entry.cacheHours) + " 小时；本次无会话心跳，联网后挂载自动刷新缓存）");
  return true;
}

// Keeps what the next mount needs without the service, when the service allows it.
void MaybeWriteCache(const std::string& apiBase, const MountResult& result, const SecureBuffer& key,
                     const LogFn& log) {
  if (result.offlineCacheHours <= 0) return;
  VaultCacheEntry entry;
  WipeOnExit wipeBlob(entry.blob);
  entry.vaultId = result.vaultId;
  entry.wrapMode = result.wrapMode;
  entry.kdfParams = result.kdfParams;
  entry.algoVer = result.algoVer;
  entry.apiBase = apiBase;
  entry.cachedAt = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  entry.cacheHours = result.offlineCacheHours;
  if (result.wrapMode == kWrapZeroKnowledge) {
    entry.blob = result.keyBlob;  // the wrapped key only; the raw key stays off the disk
  } else {
    std::memcpy(entry.mk.data(), key.data(), entry.mk.size());
    entry.hasMk = true;
  }
  std::string message;
  if (VaultCacheWrite(entry, message)) {
    log("已缓存离线挂载凭据（" + std::to_string(result.offlineCacheHours) +
        " 小时内服务端不可达可离线挂载）");
  } else {
    log("⚠️ 离线缓存写入失败（不影响本次挂载）: " + message);
  }
}

// Whether the caller still wants the key (no stop asked).
bool KeepGoing(const KeyAcquisition& out) { return !out.keepGoing || out.keepGoing(); }

// Releases the session a mount answer opened after a stop.
void ReleaseAfterStop(KeyAcquisition& out) {
  ReleaseAfterStop(*out.api, out.mountResult.vaultId, out.mountResult.sessionId);
  out.api.reset();
}

// The service's answer turned into the key; releases the session when that fails.
bool TakeMountedKey(const std::string& apiBase, const PromptKekFn& promptKek, const LogFn& log,
                    KeyAcquisition& out, std::string& err) {
  MountResult& result = out.mountResult;
  const std::string grace = std::to_string(result.offlineGraceHours);
  if (result.wrapMode != kWrapZeroKnowledge) {
    std::memcpy(out.key.data(), result.masterKey.data(), out.key.size());
    OPENSSL_cleanse(result.masterKey.data(), result.masterKey.size());
    MaybeWriteCache(apiBase, result, out.key, log);
    log("已从服务端取回密钥（保险库 " + VisibleText(result.vaultId) + "，离线宽限 " + grace +
        " 小时）");
    return true;
  }
  WipeOnExit wipeBlob(result.keyBlob);
  if (!UnwrapWithPassword(result.kdfParams, result.keyBlob, promptKek, out.key,
                          "kdfParams 解析失败", "安全密码错误或密钥数据损坏", err)) {
    if (KeepGoing(out)) {
      out.api->Unmount(result.vaultId, result.sessionId);
    } else {  // the prompt was cancelled by a stop
      ReleaseAfterStop(out);
      err = kAcquisitionStoppedText;
    }
    return false;
  }
  MaybeWriteCache(apiBase, result, out.key, log);
  log("零知识模式：已在本地解开密钥（保险库 " + VisibleText(result.vaultId) + "，离线宽限 " +
      grace + " 小时）");
  return true;
}

}  // namespace

const char kAcquisitionStoppedText[] = "已停止（收到退出信号）";

bool ReleaseAfterStop(const TessarineApi& api, const std::string& vaultId,
                      const std::string& sessionId) {
  TessarineApi client(api);
  client.timeouts.resolveMs = client.timeouts.connectMs = client.timeouts.sendMs = 3000;
  client.timeouts.receiveMs = client.timeouts.totalMs = 4000;
  return client.Unmount(vaultId, sessionId);
}

bool AcquireMasterKey(const std::string& apiBase, std::string vaultId, bool devOffline,
                      const PromptKekFn& promptKek, const LogFn& log, KeyAcquisition& out,
                      std::vector<VaultInfo>* vaultsOut, std::string& err) {
  if (devOffline) {
    if (!LoadOrCreateDevKey(out.key, err)) return false;
    log("⚠️ 离线开发模式（本机开发密钥，生产禁用）");
    return true;
  }

  // The service's message and the cache's are kept apart until both are known.
  std::string cacheErr;
  AuthClient auth(apiBase);
  if (!auth.Load() || auth.token.empty()) {
    if (AcquireFromCache("未登录", vaultId, promptKek, log, out, cacheErr)) return true;
    err = "未登录或令牌损坏（请先 login）；离线缓存亦不可用: " + cacheErr;
    return false;
  }
  out.api = std::make_unique<TessarineApi>(apiBase, auth.token);

  if (vaultId.empty()) {
    std::vector<VaultInfo> vaults;
    std::string listErr;
    bool listed = false;
    {
      const WaitNotice notice(log, kWaitText);
      listed = out.api->ListVaults(vaults, listErr);
    }
    if (!listed) {
      out.api.reset();
      const bool cached = AcquireFromCache(kUnreachable, vaultId, promptKek, log, out, cacheErr);
      err = cached ? listErr : "查询保险库失败: " + listErr + "；离线缓存亦不可用: " + cacheErr;
      return cached;
    }
    if (vaults.size() != 1) {
      err = vaults.empty() ? "服务端没有任何保险库，请先创建保险库"
                           : "存在多个保险库，请指定 --vault <id>";
      if (vaultsOut) *vaultsOut = std::move(vaults);
      return false;
    }
    vaultId = vaults.front().vaultId;
  }

  bool serverUnreachable = false;
  std::string mountErr;
  bool mounted = false;
  if (!KeepGoing(out)) {
    out.api.reset();
    err = kAcquisitionStoppedText;
    return false;
  }
  {
    const WaitNotice notice(log, kWaitText);
    mounted = out.api->Mount(vaultId, out.mountResult, mountErr, &serverUnreachable,
                             out.mountAsked);
  }
  if (!KeepGoing(out)) {
    if (mounted) {
      OPENSSL_cleanse(out.mountResult.masterKey.data(), out.mountResult.masterKey.size());
      WipeString(out.mountResult.keyBlob);
      ReleaseAfterStop(out);
    }
    out.api.reset();
    err = kAcquisitionStoppedText;
    return false;
  }
  if (!mounted) {
    if (!serverUnreachable) {
      err = "服务端取钥失败: " + mountErr;
      return false;
    }
    out.api.reset();
    const bool cached = AcquireFromCache(kUnreachable, vaultId, promptKek, log, out, cacheErr);
    err = cached ? mountErr : "服务端取钥失败: " + mountErr + "；离线缓存亦不可用: " + cacheErr;
    return cached;
  }
  return TakeMountedKey(apiBase, promptKek, log, out, err);
}

}  // namespace tsn
