// FILETIME values (100 ns units since 1601-01-01 UTC) and Unix times.
#pragma once

#include <cstdint>

namespace tsn::sys {

// 100 ns units between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// A Unix time (seconds and nanoseconds since 1970) as FILETIME. Times before 1601 become 1, the
// earliest time that is not "no time", and times past the FILETIME range become its maximum.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

struct UnixTime {
  int64_t seconds;
  int64_t nanoseconds;  // 0 to 999999999
};

// A FILETIME as Unix time; times before 1970 give negative seconds.
UnixTime UnixTimeFromFileTime(uint64_t fileTime);

// The system time now as FILETIME.
uint64_t FileTimeNow();

}  // namespace tsn::sys
