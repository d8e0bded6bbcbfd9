/*
 * Converts Unix seconds and nanoseconds to 100-nanosecond file-time counts starting kEpochSeconds
 * before the Unix epoch, and back again. FileTimeFromUnix clamps times outside the range and never
 * returns 0. FileTimeNow reads the system clock and passes it through FileTimeFromUnix.
 */
#include "platform/fsp/FileTime.h"

#include <chrono>
#include <limits>

namespace tsn::sys {

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / kUnitsPerSecond);

}  // namespace

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // Normalise so that 0 <= nanoseconds < 1e9.
  seconds += nanoseconds / 1000000000;
  // Example: seconds 5 and nanoseconds -1 become seconds 4 and 999999999.
  nanoseconds %= 1000000000;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  // Times before the file-time epoch clamp to 1, the smallest value allowed.
  if (seconds < -kEpochSeconds) return 1;
  const uint64_t sinceEpoch1601 = static_cast<uint64_t>(seconds + kEpochSeconds);
  // The minus one leaves room for the up to 9999999 sub-second units added below.
  const uint64_t maxSeconds = std::numeric_limits<uint64_t>::max() / kUnitsPerSecond - 1;
  if (sinceEpoch1601 > maxSeconds) return std::numeric_limits<uint64_t>::max();
  const uint64_t value = sinceEpoch1601 * kUnitsPerSecond + static_cast<uint64_t>(nanoseconds / 100);
  // A zero result becomes 1.
  return value == 0 ? 1 : value;
}

UnixTime UnixTimeFromFileTime(uint64_t fileTime) {
  // The returned nanoseconds are always a multiple of 100 below one second.
  const int64_t seconds1601 = static_cast<int64_t>(fileTime / kUnitsPerSecond);
  const int64_t rest = static_cast<int64_t>(fileTime % kUnitsPerSecond);
  return UnixTime{seconds1601 - kEpochSeconds, rest * 100};
}

uint64_t FileTimeNow() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
  return FileTimeFromUnix(seconds.count(), nanoseconds.count());
}

}  // namespace tsn::sys
