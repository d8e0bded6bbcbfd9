// Deterministic encryption of file and directory names (AES-SIV), the "~s" shortened form of
// long encrypted names, and the meta record that keeps a shortened entry's full encrypted name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/AesSiv.h"  // SivSealer, SivSealRaw, SivOpenRaw

namespace tsn {

// Prefix of a shortened on-disk name; never the start of a direct name.
inline constexpr char kShortPrefix[] = "~s";

// The on-disk form of one plain name segment. Empty (diskName empty) when mapping failed.
struct NameMapping {
  std::string diskName;       // direct or shortened on-disk name
  bool shortened = false;     // diskName is the "~s" form
  std::vector<uint8_t> blob;  // synthetic IV followed by the ciphertext, in both forms
};

inline constexpr size_t kNameKeySize = 64;

// The 64-byte name key (as a byte container) derived from the vault master key.
std::string DeriveNameKey(const uint8_t (&masterKey)[32]);
// The same written into the caller's buffer (locked key memory), with no copy left elsewhere.
void DeriveNameKey(const uint8_t (&masterKey)[32], uint8_t (&nameKey)[kNameKeySize]);

// Maps a UTF-8 name to its on-disk name: the URL-safe Base64 of the blob when that has at most
// 200 characters, else "~s" + URL-safe Base64 of the blob's SHA-256. An empty name, a key that is
// not 64 bytes or a cipher failure gives the empty mapping. `sealer` (optional): ciphers set up
// under `nameKey` already, used instead of setting them up for this one name.
NameMapping MapName(const std::string& utf8Name, std::string_view nameKey,
                    SivSealer* sealer = nullptr);

// The direct on-disk name, however long. "" for an empty name. Throws std::invalid_argument
// "bad nameKey length" and std::runtime_error "SIV seal failed".
std::string EncryptName(const std::string& utf8Name, std::string_view nameKey);

// The UTF-8 name of a direct on-disk name, or of a blob from a meta record; no value for
// anything that does not decode and authenticate under the key. Names come back as raw bytes.
std::optional<std::string> DecryptName(const std::string& encoded, std::string_view nameKey);
// DecryptName for each of `encoded`, with the cipher set up once for all of them.
std::vector<std::optional<std::string>> DecryptNames(std::span<const std::string_view> encoded,
                                                     std::string_view nameKey);
std::optional<std::string> DecryptNameRaw(const std::vector<uint8_t>& blob,
                                          std::string_view nameKey);

bool IsShortenedName(std::string_view name);
// The shortened disk name of a name whose full encrypted form is `blob`: its digest, so that a
// shell's own name tells which record names it. "" when the digest fails.
std::string ShortenedName(const std::vector<uint8_t>& blob);

// Whether a backing name has the form of a direct encrypted name: URL-safe Base64 (no padding)
// of at least a 16-byte synthetic IV and one byte. Shortened names, temporary files and other
// foreign names have not.
bool HasEncryptedNameForm(std::u16string_view name);

// Meta record of a shortened entry: kind ('D' directory, 'F' file) followed by the blob.
std::vector<uint8_t> BuildShortMeta(char kind, const std::vector<uint8_t>& blob);
// False (outputs untouched) for fewer than 18 bytes or a kind other than 'D' or 'F'.
bool ParseShortMeta(const std::vector<uint8_t>& meta, char& kind, std::vector<uint8_t>& blob);

}  // namespace tsn
