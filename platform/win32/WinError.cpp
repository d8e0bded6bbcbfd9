/*
 * Reads the calling thread's last Win32 error code.
 */
#include "platform/WinError.h"

#include <windows.h>

namespace tsn::sys {

uint32_t LastWinError() { return ::GetLastError(); }

}  // namespace tsn::sys
