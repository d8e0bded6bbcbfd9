// The rules of the vault settings dialog that do not depend on its window: when the rename and
// the delete buttons are enabled, the caption, and how much the confirmation field takes.
#pragma once

#include <cstddef>
#include <string>

namespace tsn {

// Rename is offered exactly when the typed name passes CheckVaultName and differs from the
// current name (case-sensitive: a change of case alone is a new name).
bool RenameAllowed(const std::u16string& typed, const std::u16string& currentName);

// Delete is offered only when no vault is mounted, the deletion has been armed, and the
// confirmation text equals the current name unit for unit (no trimming, case-sensitive).
bool DeleteAllowed(bool mounted, bool armed, const std::u16string& typed,
                   const std::u16string& currentName);

// "保险库设置 - <name>", cut to its first 57 units followed by "..." when longer than 60.
std::u16string VaultSettingsCaption(const std::u16string& name);

// The text limit of the delete confirmation field: 64 units, or the whole name when that is
// longer (a vault named before the length rule must still be deletable).
size_t DeleteConfirmLimit(const std::u16string& name);

}  // namespace tsn
