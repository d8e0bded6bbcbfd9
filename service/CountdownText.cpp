/*
 * Turns a count of seconds into a short countdown text: hours and minutes from one hour up,
 * minutes and seconds from one minute, otherwise seconds alone.
 */
#include <cstdio>

#include "service/MountSession.h"

namespace tsn {

std::string FmtRemain(int64_t seconds) {
  char text[96];
  const long long s = seconds;
  // At the edge, 3600 gives "1 小时 0 分" with the seconds dropped, while 3599 gives "59 分 59 秒".
  if (s > 3599) {
    std::snprintf(text, sizeof text, "%lld 小时 %lld 分", s / 3600, (s % 3600) / 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lld 分 %lld 秒", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld 秒", s);
  }
  return text;
}

}  // namespace tsn
