// The options of the mount and migrate commands, and the check of their path arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tsn {

struct VaultOptions {
  std::string vaultId;  // "--vault <id>" (UTF-8); empty when not given
  bool offline = false;       // "--offline": the local development key, no service
  bool passthrough = false;   // "--passthrough": plain names and contents
};

// Scans args[first..] left to right: "--passthrough" and "--offline" set their flags; "--vault"
// takes the next argument as the identifier whatever it looks like and skips it (as the last
// argument it is ignored); a repeated "--vault" keeps the last; anything else is ignored.
VaultOptions ParseVaultOptions(const std::vector<std::u16string>& args, size_t first);

// True when `path` is text this system can represent; otherwise prints a refusal naming the
// argument and returns false. A path that is not valid text is never passed on altered.
bool CheckPathArgument(const std::u16string& path);

}  // namespace tsn
