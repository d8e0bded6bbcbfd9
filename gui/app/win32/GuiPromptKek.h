// The tray program's password callback for zero-knowledge vaults, used by the mount job and the
// legacy-format migration job. Runs on the task-queue worker; the dialog is modal over `owner`.
#pragma once

#include <windows.h>

#include <string>

#include "core/crypto/KekCrypto.h"

namespace tsn {

// True: `kek` holds the key-encryption key. False with an empty `err`: no password was given
// (the dialog was cancelled). False with a text: the derivation failed. TESSARINE_ZK_PASSWORD
// of 1 to 255 characters answers without the dialog.
bool GuiPromptKek(HWND owner, const std::string& vaultName, const KdfParams& kdf,
                  unsigned char (&kek)[32], std::string& err);

}  // namespace tsn
