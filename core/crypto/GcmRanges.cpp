#include "core/crypto/GcmRanges.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "core/crypto/AesCiphers.h"
#include "core/crypto/CryptoUtil.h"

namespace tsn {
namespace {

// An element of GF(2^128) in GCM's bit order: bit 0 is the high bit of the first byte.
struct Field {
  uint64_t hi = 0;  // bytes 0..7, big-endian
  uint64_t lo = 0;  // bytes 8..15
};

Field Load(const uint8_t* bytes) {
  Field f;
  for (int i = 0; i < 8; ++i) {
    f.hi = (f.hi << 8) | bytes[i];
    f.lo = (f.lo << 8) | bytes[8 + i];
  }
  return f;
}

void Store(Field f, uint8_t* bytes) {
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(f.hi);
    bytes[8 + i] = static_cast<uint8_t>(f.lo);
    f.hi >>= 8;
    f.lo >>= 8;
  }
}

// x · y in GCM's field, with masks rather than branches: y derives from the key.
Field Multiply(Field x, Field y) {
  Field z;
  Field v = y;
  for (int i = 0; i < 128; ++i) {
    const uint64_t bit = (i < 64 ? x.hi >> (63 - i) : x.lo >> (127 - i)) & 1;
    const uint64_t take = 0 - bit;
    z.hi ^= v.hi & take;
    z.lo ^= v.lo & take;
    const uint64_t carry = 0 - (v.lo & 1);
    v.lo = (v.lo >> 1) | (v.hi << 63);
    v.hi = (v.hi >> 1) ^ (0xE100000000000000ull & carry);
  }
  return z;
}

// The hash key H = E(0^128).
bool HashKey(const uint8_t* key, uint8_t (&h)[16]) {
  const uint8_t zero[16] = {};
  const EVP_CIPHER* ecb = FetchedAes(AesMode::kEcb, 32);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int outLen = 0;
  return ctx && ecb != nullptr && EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, key, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_EncryptUpdate(ctx.get(), h, &outLen, zero, sizeof zero) == 1 && outLen == 16;
}

}  // namespace

// With S = E(J0) and G the GHASH state after the ciphertext's blocks, the tag of the text is
// S ^ (G ^ L) · H, L = 0 || bits(length); the tag of the ciphertext taken as associated data is
// S ^ (G ^ L') · H, L' = bits(length) || 0, the same G. The two differ by (L ^ L') · H.
bool AesGcmCheckTag(const uint8_t* key, const uint8_t* nonce, const uint8_t* cipher,
                    uint64_t length, const uint8_t* tag) {
  uint8_t h[16];
  uint8_t asData[kGcmTagSize];
  // The tag of the ciphertext taken as associated data, with nothing to encrypt.
  bool ok = HashKey(key, h) && AesGcmSeal(key, nonce, cipher, length, nullptr, 0, nullptr, asData);
  if (ok) {
    const Field lengths{length * 8, length * 8};
    const Field shift = Multiply(lengths, Load(h));
    Field expected = Load(asData);
    expected.hi ^= shift.hi;
    expected.lo ^= shift.lo;
    uint8_t expectedTag[kGcmTagSize];
    Store(expected, expectedTag);
    ok = CRYPTO_memcmp(expectedTag, tag, kGcmTagSize) == 0;
    OPENSSL_cleanse(expectedTag, sizeof expectedTag);
  }
  OPENSSL_cleanse(h, sizeof h);
  OPENSSL_cleanse(asData, sizeof asData);
  return ok;
}

// GCM encrypts block i of the text (from 0) with the counter block nonce || 2 + i; a text has
// at most 2^32 - 2 blocks, so the 32-bit counter never wraps and counter mode's 128-bit
// increment agrees with it.
bool AesGcmDecryptRange(const uint8_t* key, const uint8_t* nonce, uint64_t from,
                        const uint8_t* cipher, size_t length, uint8_t* plainOut) {
  if (length == 0) return true;
  if (length > INT_MAX || from / 16 > 0xFFFFFFFDull) return false;
  uint8_t counter[16];
  std::memcpy(counter, nonce, kGcmNonceSize);
  const uint32_t first = static_cast<uint32_t>(2 + from / 16);
  for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<uint8_t>(first >> (24 - 8 * i));
  const EVP_CIPHER* ctr = FetchedAes(AesMode::kCtr, 32);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int outLen = 0;
  uint8_t skipped[16] = {};
  const int skip = static_cast<int>(from % 16);
  const bool ok = ctx && ctr != nullptr &&
                  EVP_DecryptInit_ex(ctx.get(), ctr, nullptr, key, counter) == 1 &&
                  (skip == 0 ||
                   EVP_DecryptUpdate(ctx.get(), skipped, &outLen, skipped, skip) == 1) &&
                  EVP_DecryptUpdate(ctx.get(), plainOut, &outLen, cipher,
                                    static_cast<int>(length)) == 1 &&
                  static_cast<size_t>(outLen) == length;
  OPENSSL_cleanse(skipped, sizeof skipped);
  return ok;
}

}  // namespace tsn
