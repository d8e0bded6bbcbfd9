// The new-vault wizard: a custom-drawn popup over the main window in which the user names a
// vault and picks its backing directory; it hands the choice to its host and shows the host's
// answer. UI thread only.
#pragma once

#include <windows.h>

#include <string>

#include "gui/windows/WizardHost.h"
#include "gui/windows/win32/FolderPicker.h"

namespace tsn {

struct WizImpl;

class WizardWindow {
 public:
  WizardWindow();
  ~WizardWindow();
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  // Opens the wizard on its first page, over `parent` (may be null). False when a window class
  // cannot be registered or a window cannot be made.
  bool Create(HINSTANCE instance, HWND parent, IWizardHost* host);
  // Closes the popup (also while busy).
  void Destroy();
  // The popup, or null.
  HWND Hwnd() const;
  // The host's answer to WizardCreateRequested; ignored once the popup is gone. With success,
  // `dirNotKept` says why the backing directory could not be remembered (empty: it was).
  void OnCreateResult(bool ok, const std::u16string& error, const std::string& vaultId,
                      const std::u16string& dirNotKept = {});

 private:
  WizImpl* impl_;
};

// How the wizard asks for a folder and shows its warning (default: the system's folder browser
// and message box). Tests put stand-ins here; null restores the default.
using WizardMessageBoxFn = int (*)(HWND owner, const wchar_t* text, const wchar_t* caption,
                                   UINT type);
void SetWizardPickFolderForTest(PickFolderFn pick);
void SetWizardMessageBoxForTest(WizardMessageBoxFn show);

}  // namespace tsn
