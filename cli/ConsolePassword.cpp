#include "cli/ConsolePassword.h"

#include <openssl/crypto.h>

#include <optional>

#include "cli/HiddenLine.h"
#include "cli/SecretText.h"
#include "platform/Console.h"
#include "platform/Env.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr size_t kEnvPasswordMax = 255;
constexpr char kEmptyPassword[] = "安全密码不能为空";
constexpr char kCancelled[] = "安全密码输入取消";

// The password from TESSARINE_ZK_PASSWORD, as UTF-8; empty when the variable is absent, empty
// or 256 characters or longer.
SecretUtf8 PasswordFromEnvironment() {
  std::optional<std::u16string> value = sys::GetEnv("TESSARINE_ZK_PASSWORD");
  if (!value) return {};
  const SecretUtf16 wide(std::move(*value));
  if (wide.size() > kEnvPasswordMax) return {};
  return SecretUtf8(ToUtf8(wide.str()));
}

// What was typed; nothing when a stop cancelled the prompt (what was typed is no answer).
SecretUtf8 PromptPassword(std::string_view prompt) {
  const SecretUtf16 typed = ReadHiddenLine(prompt);
  if (sys::HiddenInputCancelled()) return {};
  return SecretUtf8(ToUtf8(typed.str()));
}

const uint8_t* Bytes(const SecretUtf8& text) {
  return reinterpret_cast<const uint8_t*>(text.str().data());
}

}  // namespace

bool ConsolePromptKek(const KdfParams& params, unsigned char (&kek)[32], std::string& err) {
  err.clear();  // a text from an earlier failure never stands for this call's outcome
  SecretUtf8 password = PasswordFromEnvironment();
  if (password.empty()) password = PromptPassword("安全密码: ");
  if (password.empty()) {
    // A cancelled prompt leaves the message empty: the caller tells a cancellation.
    if (!sys::HiddenInputCancelled()) err = kEmptyPassword;
    return false;
  }
  return DeriveKek(Bytes(password), password.size(), params, kek, err);
}

bool PromptNewPasswordKek(unsigned char (&kek)[32], KdfParams& params, std::string& err) {
  err.clear();
  const SecretUtf8 first = PromptPassword("设置安全密码: ");
  const SecretUtf8 second = PromptPassword("确认安全密码: ");
  if (sys::HiddenInputCancelled()) {
    err = kCancelled;
    return false;
  }
  if (first.empty()) {
    err = kEmptyPassword;
    return false;
  }
  if (first.size() != second.size() ||
      CRYPTO_memcmp(first.str().data(), second.str().data(), first.size()) != 0) {
    err = "两次输入不一致";
    return false;
  }
  params = NewKdfParams();
  if (DeriveKek(Bytes(first), first.size(), params, kek, err)) return true;
  OPENSSL_cleanse(kek, sizeof kek);
  return false;
}

}  // namespace tsn
