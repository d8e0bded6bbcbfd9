// Random bytes, HKDF, AES-256-GCM, file digests, the key buffer and the per-user folder.
#include "core/crypto/CryptoUtil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/crypto/AesCiphers.h"
#include "platform/MemoryLock.h"
#include "platform/Random.h"
#include "platform/ReadOnlyFile.h"

namespace tsn {
namespace {

// HKDF's counter is a single byte, so at most 255 blocks of 32 bytes can be produced, giving 8160
// bytes.
constexpr uint64_t kHkdfMaxOut = 255 * 32;
// Read size for hashing a file, 64 KiB per call.
constexpr size_t kDigestBlock = 64 * 1024;
constexpr unsigned kSha256Size = 32;
constexpr size_t kSha256Block = 64;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's update calls take int lengths, so larger lengths are refused instead of being
// truncated.
bool FitsInt(uint64_t n) { return n <= static_cast<uint64_t>(INT_MAX); }

// Creates a context set up for AES-256-GCM with a 12-byte nonce and feeds the associated data.
CipherCtx StartGcm(bool encrypt, const uint8_t* key, const uint8_t* nonce, const void* aad,
                   uint64_t aadLength) {
  const EVP_CIPHER* cipher = FetchedAes(AesMode::kGcm, 32);
  if (cipher == nullptr || !FitsInt(aadLength)) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  // The cipher is chosen first without a key, so that the 12-byte nonce length can be set before
  // the key and nonce are installed. This order is what OpenSSL requires for a non-default GCM IV
  // length.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, enc) != 1) {
    return nullptr;
  }
  if (aad != nullptr && aadLength != 0) {
    int outLen = 0;
    if (EVP_CipherUpdate(ctx.get(), nullptr, &outLen, static_cast<const uint8_t*>(aad),
                         static_cast<int>(aadLength)) != 1) {
      return nullptr;
    }
  }
  return ctx;
}

// SHA-256, fetched once and kept for the same reasons as the ciphers of FetchedAes.
const EVP_MD* Sha256Md() {
  // Fetched once on first use in a static. It stays null if the fetch fails, which Hmac256 checks
  // before hashing.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

// SHA-256 of `a` followed by `b` into `out`, starting `ctx` afresh.
bool Sha256Of(EVP_MD_CTX* ctx, const uint8_t* a, size_t aLength, const uint8_t* b,
              size_t bLength, uint8_t* out) {
  unsigned int outLength = 0;
  // The second input is skipped when its length is zero. A digest shorter than 32 bytes counts as
  // failure.
  return EVP_DigestInit_ex2(ctx, Sha256Md(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, a, aLength) == 1 &&
         (bLength == 0 || EVP_DigestUpdate(ctx, b, bLength) == 1) &&
         EVP_DigestFinal_ex(ctx, out, &outLength) == 1 && outLength == kSha256Size;
}

}  // namespace

// The HMAC construction spelled out over the SHA-256 fetched once: OpenSSL's one-shot HMAC looks
// the MAC and the digest up by name at every call, which costs several times the hashing itself
// for a header.
bool Hmac256(const uint8_t* key, size_t keyLength, const uint8_t* msg, size_t msgLength,
             uint8_t* out) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || Sha256Md() == nullptr) return false;
  // The key, hashed first when longer than a block, zero-padded to the block.
  uint8_t pad[kSha256Block] = {};
  uint8_t inner[kSha256Size];
  bool ok = true;
  // A key longer than the 64-byte block is replaced by its 32-byte hash. An empty key leaves the
  // pad all zeros.
  if (keyLength > sizeof pad) {
    ok = Sha256Of(ctx.get(), key, keyLength, nullptr, 0, pad);
  } else if (keyLength != 0) {
    std::memcpy(pad, key, keyLength);
  }
  for (uint8_t& b : pad) b ^= 0x36;
  ok = ok && Sha256Of(ctx.get(), pad, sizeof pad, msg, msgLength, inner);
  // XOR with 0x36 ^ 0x5c turns the inner pad into the outer pad without going back to the key.
  // Once `ok` is false the remaining hashes are skipped, but the wipes below still run.
  for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
  ok = ok && Sha256Of(ctx.get(), pad, sizeof pad, inner, sizeof inner, out);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  return ok;
}

void WipeBytes(void* data, size_t length) {
  // Returning early on zero length means a null pointer with no bytes is never handed to memset.
  if (length == 0) return;
  std::memset(data, 0, length);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

bool TryRandomBytes(void* out, uint64_t length) {
  // A zero-length request succeeds without calling the system generator.
  if (length == 0) return true;
  return sys::SystemRandom(out, length);
}

void RandomBytes(void* out, uint64_t length) {
  if (!TryRandomBytes(out, length)) throw std::runtime_error("BCryptGenRandom failed");
}

std::vector<uint8_t> HkdfSha256(const void* ikm, uint64_t ikmLength, const std::string& info,
                                uint64_t outLength) {
  if (outLength == 0 || outLength > kHkdfMaxOut) {
    throw std::invalid_argument("HKDF outLen out of range");
  }
  // A salt of 32 zero bytes stands for absent salt. The extract step yields the 32-byte PRK.
  const uint8_t zeroSalt[32] = {};
  uint8_t prk[32];
  if (!Hmac256(zeroSalt, sizeof zeroSalt, static_cast<const uint8_t*>(ikm), ikmLength, prk)) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  std::vector<uint8_t> out;
  out.reserve(outLength);
  // Block input: T(i-1) || info || counter.
  std::vector<uint8_t> block;
  block.reserve(32 + info.size() + 1);
  uint8_t t[32];
  size_t tLength = 0;
  bool ok = true;
  // T(1) = HMAC(PRK, info || 0x01) with an empty T(0), and each later block starts with the
  // previous one. For outLength 40, counter 1 gives 32 bytes and counter 2 adds 8 more.
  for (unsigned counter = 1; out.size() < outLength; ++counter) {
    block.assign(t, t + tLength);
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(static_cast<uint8_t>(counter));
    if (!Hmac256(prk, sizeof prk, block.data(), block.size(), t)) {
      ok = false;
      break;
    }
    tLength = 32;
    const size_t take = std::min<uint64_t>(32, outLength - out.size());
    out.insert(out.end(), t, t + take);
  }
  // Intermediate keys are wiped on success and on failure. On failure the partial output is wiped
  // as well before the throw.
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(t, sizeof t);
  OPENSSL_cleanse(block.data(), block.size());
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  return out;
}

std::optional<std::string> Sha256FileHex(const std::u16string& path) {
  auto file = sys::ReadOnlyFile::Open(path);
  if (!file) return std::nullopt;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<uint8_t> block(kDigestBlock);
  for (;;) {
    // Reads until Read reports 0 bytes. A failed read abandons the digest and returns nullopt.
    const auto got = file->Read(block.data(), block.size());
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), *got) != 1) return std::nullopt;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength != 32) {
    return std::nullopt;
  }
  return HexEncode(digest, digestLength);
}

SecureBuffer::SecureBuffer(size_t size) : bytes_(size, 0) {
  // Only a non-empty buffer is locked, and the destructor unlocks that same range. No member
  // changes the vector's size, so the range stays the same.
  if (!bytes_.empty()) sys::LockMemory(bytes_.data(), bytes_.size());
}

SecureBuffer::~SecureBuffer() {
  if (bytes_.empty()) return;
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  sys::UnlockMemory(bytes_.data(), bytes_.size());
}

bool AesGcmSeal(const uint8_t* key, const uint8_t* nonce, const void* aad, uint64_t aadLength,
                const void* plain, uint64_t length, void* cipherOut, uint8_t* tagOut) {
  if (!FitsInt(length)) return false;
  CipherCtx ctx = StartGcm(true, key, nonce, aad, aadLength);
  if (!ctx) return false;
  int outLen = 0;
  // An empty plaintext skips the update, so `plain` and `cipherOut` may be null. AesGcmCheckTag
  // relies on this to get the tag of associated data alone. GCM emits nothing at final, so `tail`
  // takes no bytes, and the tag is read only after final.
  if (length != 0 &&
      EVP_EncryptUpdate(ctx.get(), static_cast<uint8_t*>(cipherOut), &outLen,
                        static_cast<const uint8_t*>(plain), static_cast<int>(length)) != 1) {
    return false;
  }
  uint8_t tail[16];
  int tailLen = 0;
  return EVP_EncryptFinal_ex(ctx.get(), tail, &tailLen) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize), tagOut) == 1;
}

bool AesGcmOpen(const uint8_t* key, const uint8_t* nonce, const void* aad, uint64_t aadLength,
                const void* cipher, uint64_t length, const uint8_t* tag, void* plainOut) {
  if (!FitsInt(length)) return false;
  bool ok = false;
  // The expected tag must be set before DecryptFinal_ex, which is the call that compares it. A
  // failure at any step leaves `ok` false.
  if (CipherCtx ctx = StartGcm(false, key, nonce, aad, aadLength)) {
    int outLen = 0;
    uint8_t tail[16];
    int tailLen = 0;
    ok = (length == 0 ||
          EVP_DecryptUpdate(ctx.get(), static_cast<uint8_t*>(plainOut), &outLen,
                            static_cast<const uint8_t*>(cipher), static_cast<int>(length)) == 1) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize),
                             const_cast<uint8_t*>(tag)) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), tail, &tailLen) == 1;
  }
  // Unauthenticated plaintext never reaches the caller.
  if (!ok && length != 0) OPENSSL_cleanse(plainOut, length);
  return ok;
}

}  // namespace tsn
