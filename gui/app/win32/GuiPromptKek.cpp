#include "gui/app/win32/GuiPromptKek.h"

#include <openssl/crypto.h>

#include "cli/SecretText.h"
#include "gui/dialogs/win32/PasswordDialog.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

constexpr DWORD kEnvUnits = 256;

// The variable's value when it is 1 to 255 characters long, in UTF-8; empty otherwise.
SecretText<char> PasswordFromEnvironment(bool& present) {
  wchar_t buffer[kEnvUnits] = {};
  const DWORD n = GetEnvironmentVariableW(L"TESSARINE_ZK_PASSWORD", buffer, kEnvUnits);
  present = n >= 1 && n < kEnvUnits;
  SecretText<char> out;
  if (present) {
    SecretText<char16_t> wide(sys::FromWide(buffer, n));
    out = SecretText<char>(ToUtf8(wide.str()));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  return out;
}

}  // namespace

bool GuiPromptKek(HWND owner, const std::string& vaultName, const KdfParams& kdf,
                  unsigned char (&kek)[32], std::string& err) {
  bool fromEnvironment = false;
  SecretText<char> password = PasswordFromEnvironment(fromEnvironment);
  if (!fromEnvironment) {
    const std::u16string prompt = u"保险库「" + ToUtf16(vaultName) +
                                  u"」为零知识模式（服务端不持有密钥，忘记密码即丢数据）。\n"
                                  u"请输入安全密码：";
    if (!PromptPassword(owner, L"岚匣加密磁盘 安全密码", sys::WidePtr(prompt), password.str())) {
      err.clear();
      return false;
    }
  }
  if (password.empty()) {
    err.clear();
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(password.str().data());
  return DeriveKek(bytes, password.size(), kdf, kek, err);
}

}  // namespace tsn
