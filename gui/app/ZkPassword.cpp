#include "gui/app/ZkPassword.h"

#include <openssl/crypto.h>

#include <optional>

#include "platform/Env.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr size_t kEnvPasswordMax = 255;

template <typename Char>
void Wipe(std::basic_string<Char>& text) {
  OPENSSL_cleanse(text.data(), (text.capacity() + 1) * sizeof(Char));
  text.clear();
}

// The password from the environment variable in UTF-8; false when the variable is absent,
// empty or 256 units or longer.
bool PasswordFromEnvironment(std::string& utf8) {
  std::optional<std::u16string> value = sys::GetEnv(kZkPasswordVariable);
  if (!value) return false;
  const bool usable = !value->empty() && value->size() <= kEnvPasswordMax;
  if (usable) utf8 = ToUtf8(*value);
  Wipe(*value);
  return usable;
}

std::u16string PromptWithName(const std::u16string& name) {
  return u"保险库「" + name +
         u"」为零知识模式（服务端不持有密钥，忘记密码即丢数据）。\n请输入安全密码：";
}

// The first `units` units of `name`, one fewer when that would split a surrogate pair.
std::u16string NameStart(const std::u16string& name, size_t units) {
  if (units > 0 && units < name.size() && name[units] >= 0xDC00 && name[units] <= 0xDFFF &&
      name[units - 1] >= 0xD800 && name[units - 1] <= 0xDBFF) {
    --units;
  }
  return name.substr(0, units);
}

}  // namespace

std::u16string ZkPromptText(const std::string& vaultNameUtf8) {
  return PromptWithName(ToUtf16(vaultNameUtf8));
}

std::u16string ZkPromptTextFitted(const std::string& vaultNameUtf8, const PromptFitsFn& fits) {
  const std::u16string name = ToUtf16(vaultNameUtf8);
  std::u16string prompt = PromptWithName(name);
  if (!fits || fits(prompt)) return prompt;
  // The longest beginning that fits, sought by halving: fewer units never take more room.
  size_t low = 0;            // fits, or nothing does
  size_t high = name.size();  // does not fit
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (fits(PromptWithName(NameStart(name, middle) + u"…"))) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return PromptWithName(NameStart(name, low) + u"…");
}

bool ZkPromptKek(const AskPasswordFn& ask, const KdfParams& kdf, unsigned char (&kek)[32],
                 std::string& err) {
  std::string password;
  const bool given = PasswordFromEnvironment(password) || (ask && ask(password));
  if (!given || password.empty()) {
    Wipe(password);
    err.clear();
    return false;
  }
  std::string derivationError;
  const bool ok = DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                            kdf, kek, derivationError);
  Wipe(password);
  if (!ok) err = derivationError;
  return ok;
}

}  // namespace tsn
