// The wall-clock time of day in the user's time zone, for timestamps in diagnostic lines.
#pragma once

namespace tsn::sys {

struct LocalTimeOfDay {
  unsigned hour = 0;         // 0..23
  unsigned minute = 0;       // 0..59
  unsigned second = 0;       // 0..59 (60 in a leap second on POSIX)
  unsigned millisecond = 0;  // 0..999
};

// Now, as GetLocalTime gives it (localtime_r of the real-time clock on POSIX).
LocalTimeOfDay LocalTimeNow();

}  // namespace tsn::sys
