// AES-CMAC (RFC 4493), S2V and AES-SIV (RFC 5297) over OpenSSL's AES in ECB and CTR modes.
// Every call builds and frees its own contexts (a SivOpener builds them once for all its
// messages); only the ciphers, which OpenSSL lets threads share, are looked up once.
#include "core/crypto/AesSiv.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "core/crypto/AesCiphers.h"

namespace tsn {
namespace {

using Block = uint8_t[kSivTagSize];

// Doubling in GF(2^128): a left shift of the big-endian value, reduced by 0x87. The reduction is
// masked in rather than branched on, since the value derives from the key.
void Dbl(Block& b) {
  const auto reduce = static_cast<uint8_t>(0x87 & (0 - (b[0] >> 7)));
  for (size_t i = 0; i + 1 < kSivTagSize; ++i) {
    b[i] = static_cast<uint8_t>((b[i] << 1) | (b[i + 1] >> 7));
  }
  b[kSivTagSize - 1] = static_cast<uint8_t>((b[kSivTagSize - 1] << 1) ^ reduce);
}

void XorInto(Block& dst, const uint8_t* src) {
  for (size_t i = 0; i < kSivTagSize; ++i) dst[i] ^= src[i];
}

// AES-CMAC under one key: the block cipher set up and the subkeys derived once, then any number
// of MACs.
class Cmac {
 public:
  Cmac(const uint8_t* key, size_t keyLength) {
    const EVP_CIPHER* cipher = FetchedAes(AesMode::kEcb, keyLength);
    Block l = {};
    ready_ = cipher != nullptr && ctx_ &&
             EVP_EncryptInit_ex(ctx_.get(), cipher, nullptr, key, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1 && Encrypt(l);
    std::memcpy(k1_, l, kSivTagSize);
    Dbl(k1_);
    std::memcpy(k2_, k1_, kSivTagSize);
    Dbl(k2_);
    OPENSSL_cleanse(l, sizeof l);
  }
  ~Cmac() {
    OPENSSL_cleanse(k1_, sizeof k1_);
    OPENSSL_cleanse(k2_, sizeof k2_);
  }
  Cmac(const Cmac&) = delete;
  Cmac& operator=(const Cmac&) = delete;

  bool Ready() const { return ready_; }

  // The MAC of `msg` followed by the 16-byte `tail` when it is not null.
  bool Mac(const uint8_t* msg, size_t msgLength, const uint8_t* tail, uint8_t* out) {
    // The chaining value with the bytes of the current block XORed in as they come; a full block
    // is encrypted only once more bytes follow, since the last one is finished differently.
    Block x = {};
    size_t filled = 0;
    bool ok = ready_;
    const auto absorb = [&](const uint8_t* p, size_t n) {
      for (size_t i = 0; i < n && ok; ++i) {
        if (filled == kSivTagSize) {
          ok = Encrypt(x);
          filled = 0;
        }
        x[filled++] ^= p[i];
      }
    };
    absorb(msg, msgLength);
    if (tail != nullptr) absorb(tail, kSivTagSize);
    if (filled == kSivTagSize) {
      XorInto(x, k1_);
    } else {  // padded with 10*, which an empty message is too
      x[filled] ^= 0x80;
      XorInto(x, k2_);
    }
    ok = ok && Encrypt(x);
    if (ok) std::memcpy(out, x, kSivTagSize);
    OPENSSL_cleanse(x, sizeof x);
    return ok;
  }

 private:
  bool Encrypt(Block& b) {
    int outLength = 0;
    return EVP_EncryptUpdate(ctx_.get(), b, &outLength, b, kSivTagSize) == 1 &&
           outLength == int(kSivTagSize);
  }

  CipherCtx ctx_{EVP_CIPHER_CTX_new()};
  Block k1_;
  Block k2_;
  bool ready_ = false;
};

// S2V with zero or one associated-data string, the plaintext being the last string.
bool S2V(Cmac& cmac, const uint8_t* aad, size_t aadLength, const uint8_t* plain, size_t length,
         uint8_t* vOut) {
  if (!cmac.Ready()) return false;
  Block d = {};
  Block t = {};
  const Block zero = {};
  bool ok = cmac.Mac(zero, sizeof zero, nullptr, d);
  if (ok && aad != nullptr && aadLength != 0) {
    ok = cmac.Mac(aad, aadLength, nullptr, t);
    Dbl(d);
    XorInto(d, t);
  }
  if (ok && length >= kSivTagSize) {
    std::memcpy(t, plain + length - kSivTagSize, kSivTagSize);
    XorInto(t, d);
    ok = cmac.Mac(plain, length - kSivTagSize, t, vOut);
  } else if (ok) {
    Block padded = {};
    if (length != 0) std::memcpy(padded, plain, length);
    padded[length] = 0x80;
    std::memcpy(t, d, kSivTagSize);
    Dbl(t);
    XorInto(t, padded);
    OPENSSL_cleanse(padded, sizeof padded);
    ok = cmac.Mac(t, sizeof t, nullptr, vOut);
  }
  OPENSSL_cleanse(d, sizeof d);
  OPENSSL_cleanse(t, sizeof t);
  return ok;
}

// AES-CTR under K2 (set in `ctx` already) with the counter block derived from V (bits 63 and 31
// cleared).
bool SivCtr(EVP_CIPHER_CTX* ctx, const uint8_t* v, const uint8_t* in, size_t length,
            uint8_t* out) {
  if (length > static_cast<size_t>(INT_MAX)) return false;
  Block q;
  std::memcpy(q, v, kSivTagSize);
  q[8] &= 0x7f;
  q[12] &= 0x7f;
  int outLength = 0;
  Block rest;  // CTR is a stream mode: finishing yields no bytes.
  int restLength = 0;
  return EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, q) == 1 &&
         (length == 0 ||
          EVP_EncryptUpdate(ctx, out, &outLength, in, static_cast<int>(length)) == 1) &&
         EVP_EncryptFinal_ex(ctx, rest, &restLength) == 1 && restLength == 0 &&
         static_cast<size_t>(outLength) == length;
}

// A context of AES-CTR under K2; null when OpenSSL refuses it.
CipherCtx CtrUnder(const uint8_t* k2, size_t k2Length) {
  const EVP_CIPHER* cipher = FetchedAes(AesMode::kCtr, k2Length);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || !ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, k2, nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

// Opens one message with the ciphers of its key set up.
bool OpenWith(Cmac& cmac, EVP_CIPHER_CTX* ctr, const uint8_t* aad, size_t aadLength,
              const uint8_t* v, const uint8_t* cipher, size_t length, uint8_t* plainOut) {
  Block t;
  const bool ok = ctr != nullptr && SivCtr(ctr, v, cipher, length, plainOut) &&
                  S2V(cmac, aad, aadLength, plainOut, length, t) &&
                  CRYPTO_memcmp(t, v, kSivTagSize) == 0;
  OPENSSL_cleanse(t, sizeof t);
  if (!ok && length != 0) OPENSSL_cleanse(plainOut, length);
  return ok;
}


// Seals one message with the ciphers of its key set up.
bool SealWith(Cmac& cmac, EVP_CIPHER_CTX* ctr, const uint8_t* aad, size_t aadLength,
              const uint8_t* plain, size_t length, uint8_t* vOut, uint8_t* cipherOut) {
  if (ctr != nullptr && S2V(cmac, aad, aadLength, plain, length, vOut) &&
      SivCtr(ctr, vOut, plain, length, cipherOut)) {
    return true;
  }
  if (length != 0) OPENSSL_cleanse(cipherOut, length);
  return false;
}

}  // namespace

bool IsSivKeyLength(size_t keyLength) {
  return keyLength == 32 || keyLength == 48 || keyLength == 64;
}

bool SivSeal(const uint8_t* key, size_t keyLength, const uint8_t* aad, size_t aadLength,
             const uint8_t* plain, size_t length, uint8_t* vOut, uint8_t* cipherOut) {
  if (!IsSivKeyLength(keyLength)) return false;
  const size_t half = keyLength / 2;
  Cmac cmac(key, half);
  const CipherCtx ctr = CtrUnder(key + half, half);
  return SealWith(cmac, ctr.get(), aad, aadLength, plain, length, vOut, cipherOut);
}

bool SivOpen(const uint8_t* key, size_t keyLength, const uint8_t* aad, size_t aadLength,
             const uint8_t* v, const uint8_t* cipher, size_t length, uint8_t* plainOut) {
  if (!IsSivKeyLength(keyLength)) return false;
  const size_t half = keyLength / 2;
  Cmac cmac(key, half);
  const CipherCtx ctr = CtrUnder(key + half, half);
  return OpenWith(cmac, ctr.get(), aad, aadLength, v, cipher, length, plainOut);
}

struct SivCiphers {
  SivCiphers(const uint8_t* key, size_t half) : cmac(key, half), ctr(CtrUnder(key + half, half)) {}
  Cmac cmac;
  CipherCtx ctr;
};

SivOpener::SivOpener(const uint8_t* key, size_t keyLength) {
  if (IsSivKeyLength(keyLength)) ciphers_ = std::make_unique<SivCiphers>(key, keyLength / 2);
}

SivOpener::~SivOpener() = default;

bool SivOpener::Open(const uint8_t* v, const uint8_t* cipher, size_t length, uint8_t* plainOut) {
  if (!ciphers_) {
    if (length != 0) OPENSSL_cleanse(plainOut, length);
    return false;
  }
  return OpenWith(ciphers_->cmac, ciphers_->ctr.get(), nullptr, 0, v, cipher, length, plainOut);
}

SivSealer::SivSealer(const uint8_t* key, size_t keyLength) {
  if (IsSivKeyLength(keyLength)) ciphers_ = std::make_unique<SivCiphers>(key, keyLength / 2);
}

SivSealer::~SivSealer() = default;

bool SivSealer::Seal(const uint8_t* plain, size_t length, uint8_t* vOut, uint8_t* cipherOut) {
  if (!ciphers_) {
    if (length != 0) OPENSSL_cleanse(cipherOut, length);
    return false;
  }
  return SealWith(ciphers_->cmac, ciphers_->ctr.get(), nullptr, 0, plain, length, vOut, cipherOut);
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
