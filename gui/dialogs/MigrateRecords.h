// The records of the migration dialogs: what the setup dialog hands back, and the progress
// record that the migration job posts to the progress dialog.
#pragma once

#include <string>

namespace tsn {

// The user's choice in the setup dialog; written only when the start button is pressed.
struct MigrateSetupResult {
  std::string vaultId;         // the chosen vault
  std::u16string name;         // its display name
  bool zeroKnowledge = false;  // it is in zero-knowledge mode
  std::u16string backingDir;   // the directory field's whole text (not trimmed, not checked)
  bool ok = false;             // the start button was pressed
};

// WM_APP + 104: a MigrateProgMsg for the progress dialog (wParam 0, lParam the record). The
// dialog deletes every record it receives; a sender whose post fails deletes it itself.
inline constexpr unsigned kMigrateProgressMessage = 0x8000 + 104;

struct MigrateProgMsg {
  // A copy of the migration's progress record.
  int phase = 1;  // 1 scanning, 2 migrating
  int scanned = 0;
  int total = 0;  // version-1 candidates found (phase 2: the number to migrate)
  int done = 0;
  int migrated = 0;
  int failed = 0;
  std::u16string currentFile;
  int lastStatus = 0;     // 0 none, 1 migrated, 2 failed (not shown)
  std::string lastError;  // not shown
  // Set on the run's one final record only.
  bool finished = false;
  bool cancelled = false;  // not shown
  std::u16string summary;
};

}  // namespace tsn
