// mkvault: a new vault on the service, in custody mode or, with "--password", in zero-knowledge
// mode under a security password typed twice.
#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
#include "cli/KeyBytes.h"
#include "cli/SecretText.h"
#include "core/crypto/KekCrypto.h"
#include "platform/ConsoleOutput.h"
#include "service/AuthClient.h"
#include "service/DisplayText.h"
#include "service/TessarineApi.h"
#include "service/VaultNameCheck.h"

namespace tsn {
namespace {

// Creates a zero-knowledge vault: fresh master key wrapped under the new password's key. The
// master key, the KEK and the wrapped text are wiped on every path.
bool CreateZeroKnowledge(const TessarineApi& api, const std::string& name, std::string& vaultId,
                         std::string& err) {
  unsigned char kek[32] = {};
  KdfParams params;
  if (!PromptNewPasswordKek(kek, params, err)) return false;
  const std::string kdfJson = KdfParamsToJson(params);
  SecureBuffer masterKey(32);
  SecretUtf8 wrapped;
  try {
    RandomBytes(masterKey.data(), masterKey.size());
    wrapped = SecretUtf8(WrapMasterKey(KeyBytes(masterKey), kek, kdfJson));
  } catch (const std::exception& e) {
    err = e.what();
  }
  OPENSSL_cleanse(masterKey.data(), masterKey.size());
  OPENSSL_cleanse(kek, sizeof kek);
  if (wrapped.empty()) {
    if (err.empty()) err = "密钥包裹失败";
    return false;
  }
  return api.CreateVaultEx(name, kWrapZeroKnowledge, wrapped.str(), kdfJson, vaultId, err);
}

}  // namespace

void PrintZeroKnowledgeWarning() {
  sys::PrintOut("⚠️ 零知识模式：服务端不保存也无法恢复密码，忘记安全密码 = 数据永久丢失！\n");
  std::fflush(stdout);
}

int MkVaultCommand(const CliContext& context) {
  // "--password" may stand before or after the name.
  const bool zeroKnowledge = context.parsed.Has(u"--password");
  // The name is checked as the tray program checks it, before anything else happens.
  const std::string refusal = VaultNameRefusal(context.parsed.words[0]);
  if (!refusal.empty()) {
    PrintError("创建失败: %s: %s\n", refusal.c_str(),
               VisibleText(ToUtf8(context.parsed.words[0])).c_str());
    return 1;
  }
  const std::string name = ToUtf8(context.parsed.words[0]);
  AuthClient auth(context.serviceBase);
  if (!LoadStoredLogin(auth)) return 1;
  const TessarineApi api(context.serviceBase, auth.token);
  std::string vaultId;
  std::string err;

  if (!zeroKnowledge) {
    if (!api.CreateVault(name, vaultId, err)) {
      PrintError("创建失败: %s\n", err.c_str());
      return 1;
    }
    sys::PrintOut("保险库已创建: vaultId=%s（SERVER_CUSTODY 托管模式）\n",
                  VisibleText(vaultId).c_str());
    return 0;
  }

  PrintZeroKnowledgeWarning();
  bool created = false;
  try {
    created = CreateZeroKnowledge(api, name, vaultId, err);
  } catch (const std::exception& e) {  // no random bytes for the salt
    err = e.what();
  }
  if (!created) {
    PrintError("创建失败: %s\n", err.c_str());
    return 1;
  }
  sys::PrintOut("保险库已创建: vaultId=%s（USER_PASSWORD 零知识模式）\n",
                VisibleText(vaultId).c_str());
  return 0;
}

}  // namespace tsn
