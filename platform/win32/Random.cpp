#include "platform/Random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace tsn::sys {

bool SystemRandom(void* out, uint64_t length) {
  auto* p = static_cast<unsigned char*>(out);
  while (length > 0) {
    // The generator takes a 32-bit count: larger requests go in pieces.
    const ULONG piece = static_cast<ULONG>(std::min<uint64_t>(length, 0xFFFFFFFFu));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    p += piece;
    length -= piece;
  }
  return true;
}

}  // namespace tsn::sys
