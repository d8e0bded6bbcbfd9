// OpenSSL's AES ciphers, each looked up once, and the owner of a cipher context: shared by the
// crypto code rather than fetched and freed in each of its files.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

namespace tsn {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

enum class AesMode { kEcb, kCtr, kGcm };

// AES in `mode` for a key of 16, 24 or 32 bytes (GCM: 32 only, the one the vault uses); null
// for any other length or when OpenSSL has no such cipher. Fetching searches the providers,
// which the implicit fetch of EVP_aes_256_gcm() and the like repeats at every call; the ciphers
// fetched here are shared by all threads (OpenSSL allows that) and never freed, so that nothing
// uses one after OpenSSL's own cleanup at exit.
const EVP_CIPHER* FetchedAes(AesMode mode, size_t keyLength);

}  // namespace tsn
