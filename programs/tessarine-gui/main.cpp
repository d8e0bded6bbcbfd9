// tessarine-gui: the tray program. One instance per user session; "--minimized" starts it in
// the notification area without showing the main window.
#include <windows.h>

#include <cwchar>

#include "gui/app/TrayTexts.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"
#include "gui/toolkit/win32/Render.h"
#include "platform/win32/WideString.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  HANDLE instanceMutex = CreateMutexW(nullptr, TRUE, L"Global\\TessarineTraySingleInstance");
  if (instanceMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(instanceMutex);
    return 0;
  }
  const wchar_t* args = commandLine != nullptr ? commandLine : L"";
  const bool startMinimized =
      tsn::HasMinimizedSwitch(tsn::sys::FromWide(args, std::wcslen(args)));

  tsn::ui_d2d_global_init();
  tsn::ui_icons_init();
  tsn::ui_theme_load();
  tsn::GuiApp app;
  const int exitCode = app.Create(instance, startMinimized) ? app.Run() : 1;
  tsn::ui_icons_uninit();
  tsn::ui_d2d_global_uninit();
  if (instanceMutex != nullptr) CloseHandle(instanceMutex);
  return exitCode;
}
