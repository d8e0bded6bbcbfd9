// One vault as the tray program lists it: in the main window's rows and in the dialogs that
// let the user pick a vault.
#pragma once

#include <string>

namespace tsn {

struct UiVaultRow {
  std::string id;              // the vault identifier
  std::u16string name;         // the display name
  bool zeroKnowledge = false;  // zero-knowledge wrap mode (false: custody)
};

}  // namespace tsn
