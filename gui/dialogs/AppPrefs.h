// The preferred drive letter for mounting (appprefs.json) and the backing folder chosen for each
// vault created on this computer (vaultdirs.json), both in the application-data folder.
#pragma once

#include <map>
#include <string>

#include "gui/dialogs/PrefsFileGuard.h"

namespace tsn {

struct AppPrefs {
  // 'E' to 'Z', or 0 for automatic (the mount session chooses).
  char16_t preferredDrive = 0;

  // Takes the letter stored in the file; 0 when the file is absent or unusable (a file that is
  // not a JSON object is set aside as "appprefs.json.bad"). Silent.
  void Load();
  // Writes the letter (the empty string for automatic). False with the reason in `why` (when
  // given) when nothing was written: the previous file is kept (PrefsFileGuard).
  bool Save(std::u16string* why = nullptr) const;
  // Stores the letter upper-cased when it lies from 'E' to 'Z', else 0.
  void SetPreferredDrive(char16_t letter);

  // Replaces the file path for every later Load and Save; empty restores the default.
  static void SetPathForTest(const std::u16string& path);

  PrefsFileGuard file;  // what Load found
};

// The drive letter kept for `letter`: 'a' to 'z' upper-cased, then 'E' to 'Z' kept, else 0.
char16_t NormalizeDriveLetter(char16_t letter);

class VaultDirPrefs {
 public:
  // The folder stored for the vault, or empty.
  std::u16string Get(const std::string& vaultId) const;
  // Stores a non-empty folder; an empty one removes the entry. The caller saves.
  void Set(const std::string& vaultId, const std::u16string& dir);
  // Writes the whole map. False with the reason in `why` (when given) when nothing was written:
  // the previous file is kept, and a file that exists but could not be read at Load, or could
  // not be set aside, is never written over (PrefsFileGuard).
  bool Save(std::u16string* why = nullptr) const;
  // Replaces the map with the file's string members; empty when the file is absent or
  // unusable. A file that is not a JSON object is moved aside to "vaultdirs.json.bad"
  // (replacing an older one).
  void Load();

 private:
  std::map<std::string, std::u16string> dirs_;
  PrefsFileGuard file_;
};

}  // namespace tsn
