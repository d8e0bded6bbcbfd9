// The one rule set for vault display names typed in the tray program: the rules of a Windows
// file-name component plus a length limit. The new-vault wizard and the vault settings dialog's
// rename field both ask it; the wizard shows its text under the name field.
#pragma once

#include <string>

namespace tsn {

enum class NameCheck : int {
  Ok = 0,
  Empty = 1,          // no text at all
  TooLong = 2,        // more than kMaxVaultNameUnits UTF-16 units
  BadChar = 3,        // one of \ / : * ? " < > | anywhere
  TrailingSpace = 4,  // the last unit is a space
  TrailingDot = 5,    // the last unit is a dot
  Reserved = 6,       // a device name such as CON or LPT1, before the first dot
};

inline constexpr size_t kMaxVaultNameUnits = 64;

// The first rule the name breaks, tested in the order of the values above. Nothing else is
// refused: leading blanks, control characters, lone surrogates and any other character pass.
NameCheck CheckVaultName(const std::u16string& name);

// The message shown for a result; empty for Ok and for values outside the enumeration.
const char16_t* NameCheckText(NameCheck check);

}  // namespace tsn
