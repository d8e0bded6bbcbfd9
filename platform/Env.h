// Process environment, the per-user folder the programs keep their state in, and the temporary
// folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsn::sys {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::u16string> GetEnv(std::string_view name);

// The per-user application-data folder "Tessarine", created on demand (0700 on POSIX: under
// ${XDG_CONFIG_HOME:-$HOME/.config}). Empty when no such folder can be named, or when the
// folder found is a symbolic link or belongs to another user.
std::u16string AppDataFolder();

// The folder for temporary files ($TMPDIR, else /tmp; %TEMP% on Windows), without a trailing
// separator.
std::u16string TempFolder();

}  // namespace tsn::sys

namespace tsn {

// The per-user application-data folder under the name the programs know it by: without a
// trailing separator, created on demand, empty when no safe folder can be named.
inline std::u16string AppDataDir() { return sys::AppDataFolder(); }

}  // namespace tsn
