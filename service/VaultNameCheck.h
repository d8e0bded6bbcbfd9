// The one rule set for vault display names: the rules of a Windows file-name component plus a
// length limit. The tray program's new-vault wizard and rename field ask it (the wizard shows its
// text under the name field); the console's mkvault asks it with the checks a typed argument
// needs on top.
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
  HiddenFormat = 7,   // a bidirectional control or an invisible format character (IsHiddenFormat)
};

inline constexpr size_t kMaxVaultNameUnits = 64;

// The first rule the name breaks, tested in the order of the values above. Nothing else is
// refused: leading blanks, control characters, lone surrogates and any other character pass.
// (HiddenFormat goes beyond a file name's rules: such a name would be shown otherwise than it
// reads, in the tray program and on a terminal alike.)
NameCheck CheckVaultName(const std::u16string& name);

// The message shown for a result; empty for Ok and for values outside the enumeration.
const char16_t* NameCheckText(NameCheck check);

// Why a name given on a command line cannot name a vault, or empty when it can: besides the
// rules of CheckVaultName, a name of blanks only, one with control characters and one that is
// not valid text (bytes that are no UTF-8 arrive as lone surrogates) are refused.
std::string VaultNameRefusal(const std::u16string& name);

}  // namespace tsn
