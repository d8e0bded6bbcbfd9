// A 32-byte key buffer seen as the fixed-size array the key functions take.
#pragma once

#include <cstdint>

#include "core/crypto/CryptoUtil.h"

namespace tsn {

inline uint8_t (&KeyBytes(SecureBuffer& key))[32] {
  return *reinterpret_cast<uint8_t(*)[32]>(key.data());
}

}  // namespace tsn
