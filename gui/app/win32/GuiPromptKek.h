// The tray program's security password for zero-knowledge vaults: from TESSARINE_ZK_PASSWORD,
// else asked for in the password dialog; the key-encryption key derived from it. Runs on the
// task queue's worker, with a window of the UI thread as the dialog's owner.
#pragma once

#include <windows.h>

#include <string>

#include "core/crypto/KekCrypto.h"

namespace tsn {

// True: `kek` holds the derived key. False with `err` empty: no password was given (the dialog
// was cancelled). False with a text: the derivation failed.
bool GuiPromptKek(HWND owner, const std::string& vaultName, const KdfParams& kdf,
                  unsigned char (&kek)[32], std::string& err);

}  // namespace tsn
