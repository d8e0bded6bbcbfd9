// A mount event on its way from a mount session's threads to the UI thread (lParam of the
// mount-event message).
#pragma once

#include <cstdint>
#include <string>

namespace tsn {

struct MountEventMsg {
  int event = 0;       // the MountEvent value, 0 to 8
  std::string text;    // as the session gave it
  int64_t number = 0;  // seconds (events 2, 3, 5), the file system's result (event 8), else 0
};

}  // namespace tsn
