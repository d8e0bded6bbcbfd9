// Start at logon: the value "Tessarine" in the current user's Run key
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run), a REG_SZ holding the
// quoted program path followed by " --minimized". The registry calls exist on Windows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tsn {

// The longest value AutorunGet reads, in bytes, terminating null included.
inline constexpr size_t kAutorunValueBytes = 2048;
// Program paths this long or longer (in UTF-16 units) are taken as cut off.
inline constexpr size_t kAutorunPathUnits = 260;

// The text stored for a program at `programPath`: "\"<path>\" --minimized"; empty when the
// path is empty or kAutorunPathUnits units or longer.
std::u16string AutorunCommandFor(const std::u16string& programPath);

// The text of a queried value of registry type `type` (1 is REG_SZ) and `size` bytes: the
// data less its terminating null. Nothing for any other type or fewer than 2 bytes.
std::optional<std::u16string> DecodeAutorunValue(uint32_t type, const void* data, size_t size);

// True when the value exists as a usable REG_SZ; `out` then gets its text (else unchanged).
bool AutorunGet(std::u16string& out);
// Writes `cmd` as the value, creating the Run key if needed. An empty `cmd` is refused (false):
// an empty value would start nothing.
bool AutorunSet(const std::u16string& cmd);
// Removes the value; true exactly when the value is absent afterwards.
bool AutorunClear();
// The text to store for the running program; empty when its path cannot be read whole.
std::u16string AutorunCommandLine();

}  // namespace tsn
