/*
 * Reads the real-time clock and splits it into the local hour, minute, second and millisecond.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace tsn::sys {

LocalTimeOfDay LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  // A time that cannot be converted to local time gives a default-built value.
  if (::localtime_r(&now.tv_sec, &local) == nullptr) return {};
  return {static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
          static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(now.tv_nsec / 1000000)};
}

}  // namespace tsn::sys
