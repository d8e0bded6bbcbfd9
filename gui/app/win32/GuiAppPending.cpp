// Operations whose flows are not built yet: each keeps the smallest body that leaves the
// controller consistent until its own code replaces it.
#include "gui/app/win32/GuiApp.h"

namespace tsn {

// Migration: not built yet.
void GuiApp::OpenMigrate() {}

// Self-update: not built yet; no check runs, so `updateBusy` stays false.
void GuiApp::StartUpdateCheck(bool) {}
void GuiApp::CleanupStaleUpdateDirs() {}
void GuiApp::OnUpdateCheckMsg(const UpdateCheckMsg&) {}

}  // namespace tsn
