// Reading one chunk's slot from the backing file and opening it in the same pass: one
// scattered read puts the ciphertext straight into the plaintext buffer (the nonce and the tag
// beside it), where it is decrypted in place. No slot-sized buffer stands in between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/File.h"

namespace tsn {

enum class SlotRead {
  kOpened,      // the plaintext is in the buffer
  kReadFailed,  // the file could not be read (the system's error is left for the caller)
  kCut,         // the file ends inside the slot
  kDamaged,     // the slot does not authenticate
};

// Where a slot lies and what opens it.
struct SlotSource {
  uint16_t version = 0;
  const uint8_t* key = nullptr;
  const uint8_t* v1BaseNonce = nullptr;  // format 1 only
  uint64_t index = 0;                    // the chunk's number (format 1 derives its nonce)
  uint64_t offset = 0;                   // the slot's place in the file
};

// Reads the slot of a chunk of `length` plaintext bytes and opens it into `plain`. A hole (a
// slot of zeros, format 2) reads as zeros and leaves `*sealed` false; a sealed slot sets it.
// On anything but kOpened, `plain` holds nothing of the slot's plaintext.
SlotRead ReadOpenSlot(sys::File& file, const SlotSource& source, uint8_t* plain, size_t length,
                      bool* sealed);

}  // namespace tsn
