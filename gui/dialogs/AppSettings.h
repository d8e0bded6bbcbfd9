// What the settings dialog edits, and how its drive-letter list maps to letters. The caller
// fills the record from the start-at-logon value and the application preferences and stores
// it back when the dialog is confirmed; the dialog itself touches neither.
#pragma once

#include <string>

namespace tsn {

struct AppSettingsData {
  bool autoStart = false;        // start the tray program at logon
  char16_t preferredDrive = 0;   // 'E' to 'Z'; 0: automatic
};

// Entries of the drive-letter list: index 0 is the automatic choice, 1 to 22 are "E:" to "Z:".
inline constexpr int kDriveListSize = 23;

// The text of list entry `index` (0 to kDriveListSize - 1).
std::u16string DriveListText(int index);
// The entry that shows `letter`: 1 to 22 for 'E' to 'Z', 0 for 0 and any other value.
int DriveListIndex(char16_t letter);
// The letter of entry `index`: 'E' to 'Z' for 1 to 22, 0 for 0 and anything else (no entry).
char16_t DriveListLetter(int index);

}  // namespace tsn
