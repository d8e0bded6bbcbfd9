// The messages the system sends to a process's top-level windows at a logoff or a shutdown, sent
// by a test to a window of its own process; kept apart from WinFsp.h because they speak to the
// Windows API. Windows is an HWND passed as a void pointer.
#pragma once

#include <cstdint>

namespace tsn::test {

// A top-level window (its parent the desktop, so not a message-only window) that is not shown.
bool IsHiddenTopLevelWindow(void* window);
bool WindowExists(void* window);

// WM_QUERYENDSESSION as a logoff (ENDSESSION_LOGOFF) or a shutdown sends it; the answer.
intptr_t SendQueryEndSession(void* window, bool logoff);
// WM_ENDSESSION (the session ends); returns once the window has handled it.
void SendEndSession(void* window, bool logoff);

}  // namespace tsn::test
