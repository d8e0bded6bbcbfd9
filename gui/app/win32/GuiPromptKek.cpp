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
    return PromptPassword(owner, sys::WidePtr(title), sys::WidePtr(prompt), utf8);
  };
  return ZkPromptKek(ask, kdf, kek, err);
}

}  // namespace tsn
