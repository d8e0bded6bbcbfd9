/*
 * Gives the zero-knowledge key derivation a way to ask for the vault's password. ZkPromptKek calls
 * the ask function, which shows a modal password dialog over owner. The dialog uses a fitting rule
 * that shortens a long vault name so the prompt still fits.
 */
#include "gui/app/win32/GuiPromptKek.h"

#include "gui/app/ZkPassword.h"
#include "gui/dialogs/win32/PasswordDialog.h"
#include "platform/win32/WideString.h"

namespace tsn {

bool GuiPromptKek(HWND owner, const std::string& vaultName, const KdfParams& kdf,
                  unsigned char (&kek)[32], std::string& err) {
  const AskPasswordFn ask = [owner, &vaultName](std::string& utf8) {
    const std::u16string title = kZkPromptTitle;
    const std::u16string prompt = ZkPromptText(vaultName);
    // A long name is shortened so that the question under it always shows.
    const PromptFitFn fit = [&vaultName](const PromptFitsFn& fits) {
      return ZkPromptTextFitted(vaultName, fits);
    };
    return PromptPassword(owner, sys::WidePtr(title), sys::WidePtr(prompt), utf8, fit);
  };
  return ZkPromptKek(ask, kdf, kek, err);
}

}  // namespace tsn
