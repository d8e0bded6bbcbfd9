// tessarine-gui: the tray program. The controller that owns the tray icon, the windows and the
// message loop is not built yet, so the program ends at once.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
