/*
 * Reads the local wall-clock time as hour, minute, second and milliseconds.
 */
#include "platform/LocalTime.h"

#include <windows.h>

namespace tsn::sys {

LocalTimeOfDay LocalTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace tsn::sys
