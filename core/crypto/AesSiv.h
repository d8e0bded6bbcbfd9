// AES-SIV (RFC 5297): over caller-owned buffers, the building block of the name cipher, and
// over byte vectors with a key of any AES size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tsn {

constexpr size_t kSivTagSize = 16;

// True for the key lengths AES-SIV accepts: 32, 48 or 64 bytes (AES-128, -192, -256).
bool IsSivKeyLength(size_t keyLength);

// Seals `length` bytes of `plain` with at most one associated-data string (a null pointer or a
// zero length counts as none). Writes the 16-byte synthetic IV to `vOut` and the ciphertext, as
// long as the plaintext, to `cipherOut`. On failure the ciphertext output is wiped.
bool SivSeal(const uint8_t* key, size_t keyLength, const uint8_t* aad, size_t aadLength,
             const uint8_t* plain, size_t length, uint8_t* vOut, uint8_t* cipherOut);

// Decrypts `length` bytes of `cipher` under the synthetic IV `v` and verifies it. On failure the
// plaintext output is wiped.
bool SivOpen(const uint8_t* key, size_t keyLength, const uint8_t* aad, size_t aadLength,
             const uint8_t* v, const uint8_t* cipher, size_t length, uint8_t* plainOut);

// The ciphers of one AES-SIV key, set up once.
struct SivCiphers;

// SivOpen for many messages under one key and without associated data: the ciphers are set up
// once, so that each message costs only its own blocks. One thread at a time.
class SivOpener {
 public:
  SivOpener(const uint8_t* key, size_t keyLength);
  ~SivOpener();
  SivOpener(const SivOpener&) = delete;
  SivOpener& operator=(const SivOpener&) = delete;

  bool Open(const uint8_t* v, const uint8_t* cipher, size_t length, uint8_t* plainOut);

 private:
  std::unique_ptr<SivCiphers> ciphers_;
};

// SivSeal for many messages under one key and without associated data, in the same way. One
// thread at a time.
class SivSealer {
 public:
  SivSealer(const uint8_t* key, size_t keyLength);
  ~SivSealer();
  SivSealer(const SivSealer&) = delete;
  SivSealer& operator=(const SivSealer&) = delete;

  bool Seal(const uint8_t* plain, size_t length, uint8_t* vOut, uint8_t* cipherOut);

 private:
  std::unique_ptr<SivCiphers> ciphers_;
};

// General AES-SIV with a key of 32, 48 or 64 bytes and an optional associated-data string (empty
// counts as none). Sealing gives V followed by the ciphertext; opening gives the plaintext.
std::optional<std::vector<uint8_t>> SivSealRaw(const std::vector<uint8_t>& key,
                                               const std::vector<uint8_t>& aad,
                                               const std::vector<uint8_t>& plain);
std::optional<std::vector<uint8_t>> SivOpenRaw(const std::vector<uint8_t>& key,
                                               const std::vector<uint8_t>& aad,
                                               const std::vector<uint8_t>& sealed);

}  // namespace tsn
