#include "service/BackingKeyCheck.h"

#include <optional>

#include "core/crypto/CryptoUtil.h"
#include "core/names/NameCrypto.h"
#include "platform/Directory.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// The shortest direct name: the URL-safe Base64 (no padding) of a 16-byte synthetic IV and at
// least one byte of ciphertext.
constexpr size_t kShortestEncryptedName = 23;

bool LooksEncrypted(const std::u16string& name) {
  if (name.size() < kShortestEncryptedName) return false;
  for (const char16_t c : name) {
    const bool base64 = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                        (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    if (!base64) return false;  // also every "~s" shortened name and every ".tmp" file
  }
  return true;
}

}  // namespace

bool KeyOpensFolderNames(const std::u16string& folder, const uint8_t (&masterKey)[32]) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder, true);
  if (!listing) return true;
  std::string nameKey = DeriveNameKey(masterKey);
  sys::FolderEntry entry;
  int tried = 0;
  bool opened = false;
  while (!opened && tried < kKeyCheckSampleNames && listing->Next(entry)) {
    if (!LooksEncrypted(entry.name)) continue;
    ++tried;
    opened = DecryptName(ToUtf8(entry.name), nameKey).has_value();
  }
  WipeBytes(nameKey.data(), nameKey.size());
  return opened || tried == 0;
}

}  // namespace tsn
