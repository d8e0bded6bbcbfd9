// Password key derivation (Argon2id), the wrap of a vault master key under the derived key, and
// the JSON text of the derivation's parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsn {

// Accepted Argon2id costs, for fresh parameters and for those read from the service or a cache.
inline constexpr uint32_t kKdfMinMemoryKiB = 64;
inline constexpr uint32_t kKdfMaxMemoryKiB = 1048576;
inline constexpr uint32_t kKdfMinPasses = 1;
inline constexpr uint32_t kKdfMaxPasses = 10;

// Argon2id parameters of a zero-knowledge vault. Parallelism is always 1 and not stored.
struct KdfParams {
  uint32_t m = 65536;     // memory cost in KiB, valid 64..1048576
  uint32_t t = 3;         // passes, valid 1..10
  uint8_t salt[16] = {};  // random salt
};

// Fresh parameters: 65536 KiB, 3 passes, 16 random salt bytes. Throws std::runtime_error
// "BCryptGenRandom failed" when no salt can be drawn.
KdfParams NewKdfParams();

// Argon2id v1.3, one lane, 32-byte output. On failure `err` is replaced and `kek` is left
// unwritten. The password is read in place; wiping it and the KEK is the caller's duty.
bool DeriveKek(const uint8_t* password, size_t length, const KdfParams& params,
               uint8_t (&kek)[32], std::string& err);

// Base64 of nonce (12) || AES-256-GCM ciphertext of the master key (32) || tag (16): 80
// characters. `aad` (the exact KDF parameter text) is the associated data. "" on failure; throws
// std::runtime_error "BCryptGenRandom failed" when no nonce can be drawn.
std::string WrapMasterKey(const uint8_t (&masterKey)[32], const uint8_t (&kek)[32],
                          const std::string& aad);

// Reverses WrapMasterKey. False for text that is not strict Base64 of 60 bytes or does not
// authenticate; `masterKey` then holds only zeros.
bool UnwrapMasterKey(const std::string& wrapped, const uint8_t (&kek)[32], const std::string& aad,
                     uint8_t (&masterKey)[32]);

// Compact JSON with sorted keys: {"algo":"argon2id","m":…,"p":1,"salt":"…","t":…,"v":1}.
std::string KdfParamsToJson(const KdfParams& params);

// Reads a KDF parameter text; false (output untouched) for anything but version 1 Argon2id
// parameters in range with a 16-byte salt. Never throws.
bool KdfParamsFromJson(const std::string& json, KdfParams& out);

}  // namespace tsn
