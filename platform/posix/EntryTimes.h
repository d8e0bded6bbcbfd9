// FILETIME values as the times utimensat and futimens take.
#pragma once

#include <time.h>

#include <cstdint>

namespace tsn::sys {

// The time of a FILETIME value; 0 gives UTIME_OMIT, which leaves that time as it is.
timespec TimeSpecOfFileTime(uint64_t fileTime);

}  // namespace tsn::sys
