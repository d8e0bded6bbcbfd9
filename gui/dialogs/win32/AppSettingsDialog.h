// The tray program's settings dialog: start at logon, the preferred drive letter, the product
// line and whether the WinFsp driver's service is present. Runs on the UI thread.
#pragma once

#include <windows.h>

#include "gui/dialogs/AppSettings.h"

namespace tsn {

// Shows the dialog modally over `owner`. True on OK: `data` then holds the values shown at
// that moment. False on Cancel, Esc or the close box: `data` is unchanged.
bool ShowAppSettingsDialog(HWND owner, AppSettingsData& data);

// How the dialog opens the WinFsp download page (default: the default browser). Tests put a
// recorder here; null restores the default.
using OpenPageFn = void (*)(const wchar_t* url);
void SetOpenPageForTest(OpenPageFn open);

}  // namespace tsn
