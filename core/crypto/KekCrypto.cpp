// Argon2id key-encryption key and the AES-256-GCM wrap of the master key.
#include "core/crypto/KekCrypto.h"

#include <openssl/crypto.h>
#include <sodium.h>

#include <cstring>

#include "core/crypto/CryptoUtil.h"

namespace tsn {
namespace {

// 32 bytes is the AES-256 key size; it is used both as the Argon2id output length and as the size
// of the master key.
constexpr size_t kKeySize = 32;
// For example, 12 + 32 + 16 = 60 bytes, which is 80 Base64 characters with no padding, since 60 is
// a multiple of 3.
constexpr size_t kWrappedSize = kGcmNonceSize + kKeySize + kGcmTagSize;  // 60

bool EnsureSodiumInit() {
  // The function-local static runs sodium_init only once, even across threads. A failure is kept
  // too, so every later call fails without trying again.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

}  // namespace

KdfParams NewKdfParams() {
  KdfParams params;
  RandomBytes(params.salt, sizeof params.salt);
  return params;
}

bool DeriveKek(const uint8_t* password, size_t length, const KdfParams& params,
               uint8_t (&kek)[32], std::string& err) {
  if (!EnsureSodiumInit()) {
    err = "libsodium 初始化失败";
    return false;
  }
  if (length == 0) {
    err = "安全密码不能为空";
    return false;
  }
  // Both bounds are checked before hashing, because `m` decides how much memory Argon2id
  // allocates. For example, the default of 65536 KiB with 3 passes passes the check, while `m` =
  // 32 is rejected.
  if (params.m < kKdfMinMemoryKiB || params.m > kKdfMaxMemoryKiB || params.t < kKdfMinPasses ||
      params.t > kKdfMaxPasses) {
    err = "KDF 参数越界";
    return false;
  }
  // Argon2id clears its output before it starts; derive into a local buffer so that a failure
  // leaves the caller's buffer as it was.
  uint8_t derived[kKeySize];
  // The memory limit is passed in bytes, so 65536 KiB becomes 67108864 bytes.
  const bool ok =
      crypto_pwhash_argon2id(derived, sizeof derived, reinterpret_cast<const char*>(password),
                             length, params.salt, params.t, size_t{params.m} * 1024,
                             crypto_pwhash_ALG_ARGON2ID13) == 0;
  if (ok) std::memcpy(kek, derived, sizeof derived);
  // The local buffer is wiped on success and on failure alike.
  OPENSSL_cleanse(derived, sizeof derived);
  if (!ok) err = "Argon2id 派生失败（内存不足？）";
  return ok;
}

std::string WrapMasterKey(const uint8_t (&masterKey)[32], const uint8_t (&kek)[32],
                          const std::string& aad) {
  uint8_t wrapped[kWrappedSize];
  // A fresh random nonce fills the first 12 bytes of each wrap, so wrapping the same key twice
  // gives different texts.
  RandomBytes(wrapped, kGcmNonceSize);
  std::string text;
  // The ciphertext goes right after the nonce and the tag after the ciphertext, matching the
  // offsets that UnwrapMasterKey reads.
  if (AesGcmSeal(kek, wrapped, aad.data(), aad.size(), masterKey, kKeySize,
                 wrapped + kGcmNonceSize, wrapped + kGcmNonceSize + kKeySize)) {
    text = Base64Encode(wrapped, sizeof wrapped);
  }
  OPENSSL_cleanse(wrapped, sizeof wrapped);
  return text;
}

bool UnwrapMasterKey(const std::string& wrapped, const uint8_t (&kek)[32], const std::string& aad,
                     uint8_t (&masterKey)[32]) {
  auto decoded = Base64Decode(wrapped);
  bool ok = false;
  // The exact-length check comes before any offset is read, so short or long input never reaches
  // AesGcmOpen.
  if (decoded && decoded->size() == kWrappedSize) {
    const uint8_t* bytes = decoded->data();
    ok = AesGcmOpen(kek, bytes, aad.data(), aad.size(), bytes + kGcmNonceSize, kKeySize,
                    bytes + kGcmNonceSize + kKeySize, masterKey);
  }
  // The decoded bytes are wiped whether or not the wrap authenticated.
  if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
  // On any failure the output is zeroed, so it never keeps a partial or stale key.
  if (!ok) OPENSSL_cleanse(masterKey, sizeof masterKey);
  return ok;
}

}  // namespace tsn
