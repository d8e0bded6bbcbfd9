// AES-CMAC, S2V and AES-SIV (RFC 5297) over OpenSSL's MAC and CTR interfaces. Every call builds
// and frees its own contexts; only the algorithms, which OpenSSL lets threads share, are looked
// up once.
#include "core/crypto/AesSiv.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>
#include <memory>

namespace tsn {
namespace {

using Block = uint8_t[kSivTagSize];

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const char* CbcCipherName(size_t keyLength) {
  switch (keyLength) {
    case 16: return "AES-128-CBC";
    case 24: return "AES-192-CBC";
    case 32: return "AES-256-CBC";
    default: return nullptr;
  }
}

using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// A CMAC context keyed with `key`; the AES variant follows the key length (16, 24 or 32 bytes).
// Null on failure.
MacCtx KeyedCmac(const uint8_t* key, size_t keyLength) {
  // Fetching an algorithm searches the providers each time; the result lives as long as the
  // process (never freed, so that nothing frees it after OpenSSL's own cleanup at exit).
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  const char* cipherName = CbcCipherName(keyLength);
  if (mac == nullptr || cipherName == nullptr) return nullptr;
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipherName), 0),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx.get(), key, keyLength, params) != 1) return nullptr;
  return ctx;
}

// One AES-CMAC over `msg` followed by an optional 16-byte `tail`, under the key `ctx` holds (the
// context starts again from that key, so one keyed context serves every CMAC of an S2V).
bool CmacAes(EVP_MAC_CTX* ctx, const uint8_t* msg, size_t msgLength, const uint8_t* tail,
             uint8_t* out) {
  size_t outLength = 0;
  return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 &&
         (msgLength == 0 || EVP_MAC_update(ctx, msg, msgLength) == 1) &&
         (tail == nullptr || EVP_MAC_update(ctx, tail, kSivTagSize) == 1) &&
         EVP_MAC_final(ctx, out, &outLength, kSivTagSize) == 1 && outLength == kSivTagSize;
}

// Doubling in GF(2^128): a left shift of the big-endian value, reduced by 0x87.
void Dbl(Block& b) {
  const bool carry = (b[0] & 0x80) != 0;
  for (size_t i = 0; i + 1 < kSivTagSize; ++i) {
    b[i] = static_cast<uint8_t>((b[i] << 1) | (b[i + 1] >> 7));
  }
  b[kSivTagSize - 1] = static_cast<uint8_t>(b[kSivTagSize - 1] << 1);
  if (carry) b[kSivTagSize - 1] ^= 0x87;
}

void XorInto(Block& dst, const uint8_t* src) {
  for (size_t i = 0; i < kSivTagSize; ++i) dst[i] ^= src[i];
}

// S2V with zero or one associated-data string, the plaintext being the last string.
bool S2V(const uint8_t* k1, size_t k1Length, const uint8_t* aad, size_t aadLength,
         const uint8_t* plain, size_t length, uint8_t* vOut) {
  const MacCtx cmac = KeyedCmac(k1, k1Length);
  if (!cmac) return false;
  Block d = {};
  Block t = {};
  const Block zero = {};
  bool ok = CmacAes(cmac.get(), zero, sizeof zero, nullptr, d);
  if (ok && aad != nullptr && aadLength != 0) {
    ok = CmacAes(cmac.get(), aad, aadLength, nullptr, t);
    Dbl(d);
    XorInto(d, t);
  }
  if (ok && length >= kSivTagSize) {
    std::memcpy(t, plain + length - kSivTagSize, kSivTagSize);
    XorInto(t, d);
    ok = CmacAes(cmac.get(), plain, length - kSivTagSize, t, vOut);
  } else if (ok) {
    Block padded = {};
    if (length != 0) std::memcpy(padded, plain, length);
    padded[length] = 0x80;
    std::memcpy(t, d, kSivTagSize);
    Dbl(t);
    XorInto(t, padded);
    OPENSSL_cleanse(padded, sizeof padded);
    ok = CmacAes(cmac.get(), t, sizeof t, nullptr, vOut);
  }
  OPENSSL_cleanse(d, sizeof d);
  OPENSSL_cleanse(t, sizeof t);
  return ok;
}

// Fetched once per key length, like the CMAC algorithm.
const EVP_CIPHER* CtrCipher(size_t k2Length) {
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CTR", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  switch (k2Length) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

// AES-CTR under K2 with the counter block derived from V (bits 63 and 31 cleared).
bool SivCtr(const uint8_t* k2, size_t k2Length, const uint8_t* v, const uint8_t* in,
            size_t length, uint8_t* out) {
  const EVP_CIPHER* cipher = CtrCipher(k2Length);
  if (cipher == nullptr || length > static_cast<size_t>(INT_MAX)) return false;
  Block q;
  std::memcpy(q, v, kSivTagSize);
  q[8] &= 0x7f;
  q[12] &= 0x7f;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int outLength = 0;
  Block rest;  // CTR is a stream mode: finishing yields no bytes.
  int restLength = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, k2, q) == 1 &&
         (length == 0 ||
          EVP_EncryptUpdate(ctx.get(), out, &outLength, in, static_cast<int>(length)) == 1) &&
         EVP_EncryptFinal_ex(ctx.get(), rest, &restLength) == 1 && restLength == 0 &&
         static_cast<size_t>(outLength) == length;
}

}  // namespace

bool IsSivKeyLength(size_t keyLength) {
  return keyLength == 32 || keyLength == 48 || keyLength == 64;
}

bool SivSeal(const uint8_t* key, size_t keyLength, const uint8_t* aad, size_t aadLength,
             const uint8_t* plain, size_t length, uint8_t* vOut, uint8_t* cipherOut) {
  if (!IsSivKeyLength(keyLength)) return false;
  const size_t half = keyLength / 2;
  if (S2V(key, half, aad, aadLength, plain, length, vOut) &&
      SivCtr(key + half, half, vOut, plain, length, cipherOut)) {
    return true;
  }
  if (length != 0) OPENSSL_cleanse(cipherOut, length);
  return false;
}

bool SivOpen(const uint8_t* key, size_t keyLength, const uint8_t* aad, size_t aadLength,
             const uint8_t* v, const uint8_t* cipher, size_t length, uint8_t* plainOut) {
  if (!IsSivKeyLength(keyLength)) return false;
  const size_t half = keyLength / 2;
  Block t;
  const bool ok = SivCtr(key + half, half, v, cipher, length, plainOut) &&
                  S2V(key, half, aad, aadLength, plainOut, length, t) &&
                  CRYPTO_memcmp(t, v, kSivTagSize) == 0;
  if (!ok && length != 0) OPENSSL_cleanse(plainOut, length);
  return ok;
}

std::optional<std::vector<uint8_t>> SivSealRaw(const std::vector<uint8_t>& key,
                                               const std::vector<uint8_t>& aad,
                                               const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(kSivTagSize + plain.size(), 0);
  if (!SivSeal(key.data(), key.size(), aad.data(), aad.size(), plain.data(), plain.size(),
               out.data(), out.data() + kSivTagSize)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<uint8_t>> SivOpenRaw(const std::vector<uint8_t>& key,
                                               const std::vector<uint8_t>& aad,
                                               const std::vector<uint8_t>& sealed) {
  if (sealed.size() < kSivTagSize) return std::nullopt;
  std::vector<uint8_t> plain(sealed.size() - kSivTagSize, 0);
  if (!SivOpen(key.data(), key.size(), aad.data(), aad.size(), sealed.data(),
               sealed.data() + kSivTagSize, plain.size(), plain.data())) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace tsn
