// wrap-mode: the same master key re-wrapped for the other mode, custody or zero-knowledge. The
// current key is read through a service mount session, which is released on every path.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
#include "cli/ConsoleStop.h"
#include "cli/KeyBytes.h"
#include "cli/SecretText.h"
#include "core/crypto/KekCrypto.h"
#include "platform/ConsoleOutput.h"
#include "service/AuthClient.h"
#include "service/DisplayText.h"
#include "service/KeyAcquisition.h"
#include "service/TessarineApi.h"

namespace tsn {
namespace {

// The master key as the current mode keeps it: unwrapped under the current password, or
// copied from the custody answer. The wrapped text of the answer is wiped.
bool CurrentMasterKey(MountResult& current, SecureBuffer& masterKey, std::string& err) {
  if (current.wrapMode == kWrapZeroKnowledge) {
    KdfParams params;
    if (!KdfParamsFromJson(current.kdfParams, params)) {
      err = "kdfParams 解析失败";
      return false;
    }
    unsigned char kek[32] = {};
    if (!ConsolePromptKek(params, kek, err)) {
      OPENSSL_cleanse(kek, sizeof kek);
      return false;
    }
    const bool opened = UnwrapMasterKey(current.keyBlob, kek, current.kdfParams,
                                        KeyBytes(masterKey));
    OPENSSL_cleanse(kek, sizeof kek);
    SecretUtf8::WipeBuffer(current.keyBlob);
    if (!opened) err = "安全密码错误或密钥数据损坏";
    return opened;
  }
  if (current.wrapMode == kWrapCustody) {
    std::memcpy(masterKey.data(), current.masterKey.data(), masterKey.size());
    return true;
  }
  err = "未知包裹模式: " + VisibleText(current.wrapMode);
  return false;
}

// The new wrapping, sent to the service.
bool Rewrap(const TessarineApi& api, const std::string& vaultId, bool toCustody,
            SecureBuffer& masterKey, std::string& err) {
  SecretUtf8 wrapped;
  if (toCustody) {
    wrapped = SecretUtf8(Base64Encode(masterKey.data(), masterKey.size()));
    return api.ChangeWrapMode(vaultId, kWrapCustody, wrapped.str(), "", err);
  }
  PrintZeroKnowledgeWarning();
  unsigned char kek[32] = {};
  KdfParams params;
  if (!PromptNewPasswordKek(kek, params, err)) return false;
  const std::string kdfJson = KdfParamsToJson(params);
  wrapped = SecretUtf8(WrapMasterKey(KeyBytes(masterKey), kek, kdfJson));
  OPENSSL_cleanse(kek, sizeof kek);
  if (wrapped.empty()) return false;
  return api.ChangeWrapMode(vaultId, kWrapZeroKnowledge, wrapped.str(), kdfJson, err);
}

bool ChangeMode(const TessarineApi& api, const std::string& vaultId, bool toCustody,
                MountResult& current, std::string& err) {
  SecureBuffer masterKey(32);  // wiped when it goes out of scope
  if (!CurrentMasterKey(current, masterKey, err)) return false;
  if (toCustody == (current.wrapMode == kWrapCustody)) {
    err = "目标模式与当前一致，无需迁移";
    return false;
  }
  if (Rewrap(api, vaultId, toCustody, masterKey, err)) return true;
  if (err.empty()) err = "密钥包裹失败";
  return false;
}

}  // namespace

int WrapModeCommand(const CliContext& context) {
  const std::u16string& target = context.parsed.words[1];
  if (target != u"custody" && target != u"password") {
    PrintError("用法: tessarine-cli wrap-mode <vaultId> <custody|password>\n");
    return 1;
  }
  const bool toCustody = target == u"custody";
  AuthClient auth(context.serviceBase);
  if (!LoadStoredLogin(auth)) return 1;
  const TessarineApi api(context.serviceBase, auth.token);
  const std::string vaultId = ToUtf8(context.parsed.words[0]);

  ConsoleStop& stop = *context.stop;
  const std::function<bool()> keepGoing = stop.KeepGoing();
  MountResult current;
  std::string err;
  const bool mounted = keepGoing() && api.Mount(vaultId, current, err, nullptr, stop.MountAsked());
  if (!keepGoing()) {  // stopped: the session the answer opened goes at once
    if (mounted) ReleaseAfterStop(api, current.vaultId, current.sessionId);
    PrintError("已停止：包裹模式未改（收到退出信号）\n");
    return stop.ExitCode();
  }
  if (!mounted) {
    PrintError("读取当前模式失败: %s\n", err.c_str());
    return 1;
  }
  bool changed = false;
  try {
    changed = ChangeMode(api, vaultId, toCustody, current, err);
  } catch (const std::exception& e) {  // no random bytes for a salt or nonce
    err = e.what();
  }
  if (stop.Asked()) {
    ReleaseAfterStop(api, current.vaultId, current.sessionId);
    if (!changed) {
      PrintError("已停止：包裹模式未改（收到退出信号）\n");
      return stop.ExitCode();
    }
  } else {
    api.Unmount(current.vaultId, current.sessionId);
  }
  if (!changed) {
    PrintError("迁移失败: %s\n", err.c_str());
    return 1;
  }
  sys::PrintOut("已迁移为 %s 模式\n", toCustody ? "SERVER_CUSTODY（服务端托管）" : "USER_PASSWORD（零知识）");
  return 0;
}

}  // namespace tsn
