#include "platform/WinError.h"

#include <cerrno>

namespace tsn::sys {

uint32_t LastWinError() { return WinErrorFromErrno(errno); }

}  // namespace tsn::sys
