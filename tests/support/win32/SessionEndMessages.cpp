/*
 * Takes window handles as void pointers, checks them, and sends them the two session-end messages
 * synchronously. A zero lParam means shutdown, and ENDSESSION_LOGOFF means logoff.
 */
#include "tests/support/win32/SessionEndMessages.h"

#include <windows.h>

namespace tsn::test {

bool IsHiddenTopLevelWindow(void* window) {
  const HWND handle = static_cast<HWND>(window);
  return IsWindow(handle) && GetAncestor(handle, GA_PARENT) == GetDesktopWindow() &&
         !IsWindowVisible(handle);
}

bool WindowExists(void* window) { return IsWindow(static_cast<HWND>(window)) != FALSE; }

// Returns the window procedure's answer, where nonzero lets the session end.
intptr_t SendQueryEndSession(void* window, bool logoff) {
  return SendMessageW(static_cast<HWND>(window), WM_QUERYENDSESSION, 0,
                      logoff ? static_cast<LPARAM>(ENDSESSION_LOGOFF) : 0);
}

void SendEndSession(void* window, bool logoff) {
  SendMessageW(static_cast<HWND>(window), WM_ENDSESSION, TRUE,
               logoff ? static_cast<LPARAM>(ENDSESSION_LOGOFF) : 0);
}

}  // namespace tsn::test
