// The per-vault settings dialog: rename the vault, or delete it permanently after arming the
// deletion and typing the vault's full name. It only collects the decision. Runs on the UI
// thread.
#pragma once

#include <windows.h>

#include <string>

namespace tsn {

struct VaultSettingsResult {
  int action = 0;        // 0 nothing (closed), 1 rename to newName, 4 delete permanently
  std::wstring newName;  // set with action 1 only
};

inline constexpr int kVaultActionNone = 0;
inline constexpr int kVaultActionRename = 1;
inline constexpr int kVaultActionDelete = 4;

// Shows the dialog modally over `owner` for the vault `vaultName`; `mounted` (a vault is
// mounted right now) makes deletion unavailable. Returns `r.action` once the dialog ended; on
// closing `r` is not touched.
int ShowVaultSettingsDialog(HWND owner, const std::wstring& vaultName, bool mounted,
                            VaultSettingsResult& r);

}  // namespace tsn
