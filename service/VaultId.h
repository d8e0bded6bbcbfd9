// Vault identifiers that may become part of a path (a backing folder named after the vault, a
// cache file): checked before any such use.
#pragma once

#include <string_view>

namespace tsn {

// 1 to 64 ASCII letters, digits, "-" or "_", and not a Windows device name (CON, NUL, COM1...):
// nothing that could climb out of a folder or name a device or a stream.
bool IsPathSafeVaultId(std::string_view vaultId);

}  // namespace tsn
