#include "platform/WinError.h"

#include <windows.h>

namespace tsn::sys {

uint32_t LastWinError() { return ::GetLastError(); }

std::string WinErrorReason(uint32_t) { return {}; }  // the system's own numbers

}  // namespace tsn::sys
