// Cryptographic primitives, encodings and the key buffer that every other module builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf.h"  // tsn::ToUtf8, tsn::ToUtf16

namespace tsn {

// Random bytes from the system generator. RandomBytes throws std::runtime_error
// "BCryptGenRandom failed" when the generator fails; TryRandomBytes returns false instead.
bool TryRandomBytes(void* out, uint64_t length);
void RandomBytes(void* out, uint64_t length);

// Clears `length` bytes at `data` so that the compiler cannot leave the clearing out: a plain
// memset, fast on large buffers (a byte-by-byte cleanse takes three times as long over a chunk),
// then a barrier through which the cleared bytes count as read.
void WipeBytes(void* data, size_t length);

extern const char kB64Url[];

std::string Base64Encode(const void* data, uint64_t length);
std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text);
std::string Base64UrlEncode(const void* data, uint64_t length);
std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text);

// Lower-case hexadecimal, high nibble first.
std::string HexEncode(const void* data, uint64_t length);

// HMAC-SHA-256 of `msg` under a key of any length, 32 bytes into `out`. False when OpenSSL fails.
bool Hmac256(const uint8_t* key, size_t keyLength, const uint8_t* msg, size_t msgLength,
             uint8_t* out);

// HKDF-SHA-256 without salt (32 zero bytes). Throws std::invalid_argument
// "HKDF outLen out of range" for an output length of 0 or above 8160.
std::vector<uint8_t> HkdfSha256(const void* ikm, uint64_t ikmLength, const std::string& info,
                                uint64_t outLength);

// SHA-256 of a whole regular file as 64 lower-case hexadecimal digits.
std::optional<std::string> Sha256FileHex(const std::u16string& path);

// A fixed-size buffer for key material: zero-filled and locked in memory on construction, wiped
// and unlocked on destruction. Never copied or moved: hand key bytes on by copying them into a
// new buffer and wiping the source.
class SecureBuffer {
 public:
  explicit SecureBuffer(size_t size = 0);
  ~SecureBuffer();
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }

 private:
  std::vector<uint8_t> bytes_;
};

constexpr size_t kGcmKeySize = 32;
constexpr size_t kGcmNonceSize = 12;
constexpr size_t kGcmTagSize = 16;

// One-shot AES-256-GCM. Associated data is used only when the pointer is non-null and the length
// non-zero. AesGcmOpen returns true only when the tag verifies; on failure the output is wiped.
bool AesGcmSeal(const uint8_t* key, const uint8_t* nonce, const void* aad, uint64_t aadLength,
                const void* plain, uint64_t length, void* cipherOut, uint8_t* tagOut);
bool AesGcmOpen(const uint8_t* key, const uint8_t* nonce, const void* aad, uint64_t aadLength,
                const void* cipher, uint64_t length, const uint8_t* tag, void* plainOut);

}  // namespace tsn
