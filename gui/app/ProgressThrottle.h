// How often background work posts progress records to a progress dialog: at most one per
// interval of a millisecond tick count, the first of a run always, and any record the caller
// marks as one that must be seen (the last piece of a download).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tsn {

// Milliseconds of a clock that never goes back (GetTickCount64's role).
using TickFn = std::function<uint64_t()>;

inline uint64_t SteadyTickMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

class ProgressThrottle {
 public:
  explicit ProgressThrottle(uint64_t intervalMs) : intervalMs_(intervalMs) {}

  // Whether a record is to be posted at `now`; when it is, `now` becomes the last posted tick.
  bool Due(uint64_t now, bool always = false) {
    if (!always && posted_ && now - last_ < intervalMs_) return false;
    posted_ = true;
    last_ = now;
    return true;
  }

 private:
  uint64_t intervalMs_;
  uint64_t last_ = 0;
  bool posted_ = false;
};

}  // namespace tsn
