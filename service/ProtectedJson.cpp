/*
 * Seals JSON for the current user and reads it back. SealJson dumps compact text, protects it and
 * wipes the text. OpenJsonFile reads the whole file, unprotects it, parses it without exceptions
 * and wipes the plaintext before returning.
 */
#include "service/ProtectedJson.h"

#include <openssl/crypto.h>

#include "platform/ReadOnlyFile.h"
#include "platform/UserDataProtection.h"
#include "service/ServiceJson.h"

namespace tsn {

bool SealJson(const nlohmann::json& value, std::u16string_view description,
              std::vector<uint8_t>& blob, uint32_t& winErr) {
  std::string text = DumpCompact(value);
  const bool sealed = sys::ProtectForUser(text.data(), text.size(), description, blob, winErr);
  WipeString(text);
  return sealed;
}

std::optional<nlohmann::json> OpenJsonFile(const std::u16string& path, uint64_t maxBytes) {
  if (path.empty()) return std::nullopt;
  const auto bytes = sys::ReadWholeFile(path, maxBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::vector<uint8_t> plain;
  uint32_t winErr = 0;
  if (!sys::UnprotectForUser(bytes->data(), bytes->size(), plain, winErr)) return std::nullopt;
  // With exceptions off, bad JSON comes back marked as discarded, so the cleanse below runs before
  // that case returns.
  auto value = nlohmann::json::parse(plain.begin(), plain.end(), nullptr, false);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tsn
