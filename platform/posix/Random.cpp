#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace tsn::sys {

bool SystemRandom(void* out, uint64_t length) {
  auto* p = static_cast<unsigned char*>(out);
  while (length > 0) {
    // getrandom hands out at most 32 MiB per call; loop over short results and signals.
    const ssize_t got = ::getrandom(p, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    length -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace tsn::sys
