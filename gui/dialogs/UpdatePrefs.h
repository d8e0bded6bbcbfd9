// Whether automatic update checks are on, when the last check was answered or failed, and the
// version the user chose to skip: updateprefs.json in the application-data folder.
#pragma once

#include <cstdint>
#include <string>

#include "gui/dialogs/PrefsFileGuard.h"

namespace tsn {

struct UpdatePrefs {
  bool autoCheck = true;
  int64_t lastCheck = 0;  // seconds since 1970 of the last answered check; 0 or less: never
  int64_t lastFail = 0;   // seconds since 1970 of the last failed check; 0 or less: never
  std::string skipVersion;

  // Resets every field, then takes each well-typed value of the file (a file that is not a
  // JSON object is set aside as "updateprefs.json.bad"). Silent.
  void Load();
  // Writes all four fields. False with the reason in `why` (when given) when nothing was
  // written: the previous file is kept (PrefsFileGuard).
  bool Save(std::u16string* why = nullptr) const;
  // Whether an automatic check may run at `now` (seconds since 1970): never when switched off,
  // 24 hours after an answered check, 1 hour after a failed one.
  bool ShouldAutoCheck(int64_t now) const;

  // Replaces the file path for every later Load and Save; empty restores the default.
  static void SetPathForTest(const std::u16string& path);

  PrefsFileGuard file;  // what Load found
};

}  // namespace tsn
