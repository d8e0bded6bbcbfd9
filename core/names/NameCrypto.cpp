// Name key, name mapping and shortening, name decryption and the shortened entry's meta record.
#include "core/names/NameCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "core/crypto/AesSiv.h"
#include "core/crypto/CryptoUtil.h"

namespace tsn {
namespace {

// Longest Base64 text still used directly as a disk name. For example, a 140-byte name seals to 16
// + 140 = 156 bytes, whose Base64 is 208 characters, so MapName takes the "~s" digest form
// instead.
constexpr size_t kMaxDirectName = 200;
// HKDF info input for the name key. Changing it derives a different key, so names already on disk
// would no longer decrypt.
constexpr char kNameKeyInfo[] = "filenames";
// Kind bytes written first in a meta record; ParseShortMeta accepts only these two.
constexpr char kKindDirectory = 'D';
constexpr char kKindFile = 'F';

// Views the string's bytes without copying them, so the string must outlive the pointer.
const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Seals a non-empty name under a 64-byte key into V followed by the ciphertext.
bool SealName(const std::string& name, std::string_view nameKey, std::vector<uint8_t>& blob,
              SivSealer* sealer = nullptr) {
  // SIV ciphertext is as long as the plaintext, so the blob is the tag plus exactly name.size()
  // bytes.
  blob.assign(kSivTagSize + name.size(), 0);
  // No associated data is passed, so the same name under the same key always gives the same blob;
  // lookups by disk name depend on this. When a prebuilt sealer is given, nameKey is not used
  // here.
  const bool sealed =
      sealer != nullptr
          ? sealer->Seal(Bytes(name), name.size(), blob.data(), blob.data() + kSivTagSize)
          : SivSeal(Bytes(nameKey), nameKey.size(), nullptr, 0, Bytes(name), name.size(),
                    blob.data(), blob.data() + kSivTagSize);
  if (sealed) return true;
  // On failure the blob is cleared, so a caller never sees a partly written blob.
  blob.clear();
  return false;
}

// Opens a blob of V and at least one ciphertext byte under a 64-byte key.
std::optional<std::string> OpenName(const uint8_t* blob, size_t size, std::string_view nameKey) {
  // A blob with no ciphertext byte is rejected; SealName never seals an empty name, so no such
  // blob comes from it.
  if (nameKey.size() != kNameKeySize || size <= kSivTagSize) return std::nullopt;
  std::string name(size - kSivTagSize, '\0');
  if (!SivOpen(Bytes(nameKey), nameKey.size(), nullptr, 0, blob, blob + kSivTagSize, name.size(),
               reinterpret_cast<uint8_t*>(name.data()))) {
    return std::nullopt;
  }
  return name;
}


}  // namespace

void DeriveNameKey(const uint8_t (&masterKey)[32], uint8_t (&nameKey)[kNameKeySize]) {
  // The derived bytes go through a temporary vector, which is cleansed once they are copied into
  // the caller's buffer.
  std::vector<uint8_t> derived = HkdfSha256(masterKey, sizeof masterKey, kNameKeyInfo,
                                            kNameKeySize);
  std::memcpy(nameKey, derived.data(), kNameKeySize);
  OPENSSL_cleanse(derived.data(), derived.size());
}

std::string DeriveNameKey(const uint8_t (&masterKey)[32]) {
  uint8_t derived[kNameKeySize];
  // Goes through the array overload so the stack copy can be cleansed. The returned string is the
  // only copy left.
  DeriveNameKey(masterKey, derived);
  std::string nameKey(reinterpret_cast<const char*>(derived), kNameKeySize);
  OPENSSL_cleanse(derived, sizeof derived);
  return nameKey;
}

NameMapping MapName(const std::string& utf8Name, std::string_view nameKey, SivSealer* sealer) {
  NameMapping mapping;
  // Callers recognise failure by the empty diskName; blob and shortened stay at their defaults.
  if (utf8Name.empty() || nameKey.size() != kNameKeySize) return mapping;
  std::vector<uint8_t> blob;
  if (!SealName(utf8Name, nameKey, blob, sealer)) return mapping;
  std::string text = Base64UrlEncode(blob.data(), blob.size());
  if (text.size() <= kMaxDirectName) {
    mapping.diskName = std::move(text);
  } else {
    // The full blob is still kept below, so the caller can write it into the entry's meta record.
    mapping.diskName = ShortenedName(blob);
    // If the digest fails, the mapping stays entirely empty, including the blob.
    if (mapping.diskName.empty()) return mapping;
    mapping.shortened = true;
  }
  mapping.blob = std::move(blob);
  return mapping;
}

std::string EncryptName(const std::string& utf8Name, std::string_view nameKey) {
  // An empty name returns before the key check, so it never throws, even with a bad key.
  if (utf8Name.empty()) return {};
  if (nameKey.size() != kNameKeySize) throw std::invalid_argument("bad nameKey length");
  std::vector<uint8_t> blob;
  if (!SealName(utf8Name, nameKey, blob)) throw std::runtime_error("SIV seal failed");
  return Base64UrlEncode(blob.data(), blob.size());
}

std::optional<std::string> DecryptName(const std::string& encoded, std::string_view nameKey) {
  if (nameKey.size() != kNameKeySize) return std::nullopt;
  const auto blob = Base64UrlDecode(encoded);
  if (!blob) return std::nullopt;
  return OpenName(blob->data(), blob->size(), nameKey);
}

std::vector<std::optional<std::string>> DecryptNames(std::span<const std::string_view> encoded,
                                                     std::string_view nameKey) {
  // There is one slot per input, in the same order. A wrong key leaves every slot empty, and an
  // input that fails only leaves its own slot empty.
  std::vector<std::optional<std::string>> names(encoded.size());
  if (nameKey.size() != kNameKeySize) return names;
  SivOpener opener(Bytes(nameKey), nameKey.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto blob = Base64UrlDecode(encoded[i]);
    // Same minimum-length rule as OpenName: there must be at least one ciphertext byte after the
    // tag.
    if (!blob || blob->size() <= kSivTagSize) continue;
    std::string name(blob->size() - kSivTagSize, '\0');
    if (opener.Open(blob->data(), blob->data() + kSivTagSize, name.size(),
                    reinterpret_cast<uint8_t*>(name.data()))) {
      names[i] = std::move(name);
    }
  }
  return names;
}

std::optional<std::string> DecryptNameRaw(const std::vector<uint8_t>& blob,
                                          std::string_view nameKey) {
  return OpenName(blob.data(), blob.size(), nameKey);
}

bool IsShortenedName(std::string_view name) { return name.starts_with(kShortPrefix); }

std::string ShortenedName(const std::vector<uint8_t>& blob) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // The length is fixed whatever the name length: a 32-byte SHA-256 of the whole blob,
  // Base64-encoded after the prefix.
  if (EVP_Digest(blob.data(), blob.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1 ||
      digestLength != 32) {
    return {};
  }
  return kShortPrefix + Base64UrlEncode(digest, digestLength);
}

bool HasEncryptedNameForm(std::u16string_view name) {
  // Unpadded Base64 of 17 bytes (16-byte IV plus one byte) is ceil(136 / 6) = 23 characters. A
  // shortened name fails the alphabet test because of its '~', and a temporary name fails because
  // of its '.'.
  constexpr size_t kShortestEncryptedName = 23;
  if (name.size() < kShortestEncryptedName) return false;
  for (const char16_t c : name) {
    const bool base64 = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                        (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    if (!base64) return false;
  }
  return true;
}

std::vector<uint8_t> BuildShortMeta(char kind, const std::vector<uint8_t>& blob) {
  std::vector<uint8_t> meta;
  // There is no length field: the blob is everything after the kind byte.
  meta.reserve(1 + blob.size());
  meta.push_back(static_cast<uint8_t>(kind));
  meta.insert(meta.end(), blob.begin(), blob.end());
  return meta;
}

bool ParseShortMeta(const std::vector<uint8_t>& meta, char& kind, std::vector<uint8_t>& blob) {
  // The minimum is a kind byte, the tag and one ciphertext byte, matching what OpenName will
  // accept.
  if (meta.size() < 1 + kSivTagSize + 1) return false;
  const char first = static_cast<char>(meta[0]);
  if (first != kKindDirectory && first != kKindFile) return false;
  kind = first;
  // The outputs are written only after the kind is validated, so a failed parse leaves them as
  // they were.
  blob.assign(meta.begin() + 1, meta.end());
  return true;
}

}  // namespace tsn
