// Operations whose flows are not built yet: each keeps the smallest body that leaves the
// controller consistent until its own code replaces it.
#include "gui/app/win32/GuiApp.h"

namespace tsn {

// Login and logout jobs: not built yet; the commands do nothing.
void GuiApp::StartLogin() {}
void GuiApp::StartLogout() {}

// Mount flow: not built yet. No mount job is posted, so no session is ever prepared.
void GuiApp::StartMountRow(int) {}
void GuiApp::OpenDrive(int) {}
void GuiApp::OnMountEventMsg(int, const std::string&, int64_t) { ApplyState(); }

// Vault settings: not built yet.
void GuiApp::OpenVaultSettings(int) {}

// Vault creation: not built yet; the wizard hears at once that nothing was created.
void GuiApp::WizardCreateRequested(const WizardInput&) {
  wizard.OnCreateResult(false, u"创建失败：此版本尚不能创建保险库", "");
}

}  // namespace tsn
