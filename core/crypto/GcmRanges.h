// AES-256-GCM taken apart for a chunk kept as its ciphertext: the tag checked without decrypting
// (the GHASH of the ciphertext alone), and any byte range decrypted on its own (counter mode
// from the block the range starts in). Neither takes associated data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsn {

// True when `tag` is the GCM tag of `length` bytes of ciphertext under `key` and the 12-byte
// `nonce`, as AesGcmOpen would find it; decrypts nothing.
bool AesGcmCheckTag(const uint8_t* key, const uint8_t* nonce, const uint8_t* cipher,
                    uint64_t length, const uint8_t* tag);

// Decrypts bytes [from, from + length) of a GCM ciphertext, given as `cipher` (those bytes
// only), into `plainOut`, which may be `cipher` itself. Only for ciphertext whose tag checked.
bool AesGcmDecryptRange(const uint8_t* key, const uint8_t* nonce, uint64_t from,
                        const uint8_t* cipher, size_t length, uint8_t* plainOut);

}  // namespace tsn
