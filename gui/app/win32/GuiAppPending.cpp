// Operations whose flows are not built yet: each keeps the smallest body that leaves the
// controller consistent until its own code replaces it.
#include "gui/app/win32/GuiApp.h"

namespace tsn {

// Login and logout jobs: not built yet; the commands do nothing.
void GuiApp::StartLogin() {}
void GuiApp::StartLogout() {}

}  // namespace tsn
