/*
 * Checks whether a vault identifier may be used inside a file-system path. It must be 1 to 64
 * ASCII letters, digits, "-" or "_", and not a reserved Windows device name in any letter case.
 */
#include "service/VaultId.h"

#include <algorithm>
#include <string>

namespace tsn {
namespace {

bool IsDeviceName(std::string_view id) {
  std::string upper(id);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // "COM1" and "lpt9" match, but "COM10" is five characters long and does not.
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

bool IsPathSafeVaultId(std::string_view vaultId) {
  if (vaultId.empty() || vaultId.size() > 64 || IsDeviceName(vaultId)) return false;
  return std::all_of(vaultId.begin(), vaultId.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '_';
  });
}

}  // namespace tsn
