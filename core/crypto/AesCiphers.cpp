/*
 * Looks AES ciphers up in OpenSSL by name. Each mode's three ciphers are fetched together into a
 * function-local static array the first time that mode is asked for, and later calls only index
 * it. FetchedAes picks the array by mode, and ByKeyLength picks the entry by key length.
 */
#include "core/crypto/AesCiphers.h"

namespace tsn {
namespace {

// Uses the default library context and no property query. A name OpenSSL cannot supply stays null
// and comes back as null.
EVP_CIPHER* Fetch(const char* name) { return EVP_CIPHER_fetch(nullptr, name, nullptr); }

// AES-128, -192 and -256 in one mode, by key length.
const EVP_CIPHER* ByKeyLength(EVP_CIPHER* const (&ciphers)[3], size_t keyLength) {
  switch (keyLength) {
    case 16: return ciphers[0];
    case 24: return ciphers[1];
    case 32: return ciphers[2];
    default: return nullptr;
  }
}

}  // namespace

const EVP_CIPHER* FetchedAes(AesMode mode, size_t keyLength) {
  switch (mode) {
    case AesMode::kEcb: {
      static EVP_CIPHER* const ciphers[] = {Fetch("AES-128-ECB"), Fetch("AES-192-ECB"),
                                            Fetch("AES-256-ECB")};
      return ByKeyLength(ciphers, keyLength);
    }
    case AesMode::kCtr: {
      static EVP_CIPHER* const ciphers[] = {Fetch("AES-128-CTR"), Fetch("AES-192-CTR"),
                                            Fetch("AES-256-CTR")};
      return ByKeyLength(ciphers, keyLength);
    }
    case AesMode::kGcm: {
      // The null entries make 16- and 24-byte GCM keys return null.
      static EVP_CIPHER* const ciphers[] = {nullptr, nullptr, Fetch("AES-256-GCM")};
      return ByKeyLength(ciphers, keyLength);
    }
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

}  // namespace tsn
