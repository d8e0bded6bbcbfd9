// A fresh per-user application-data folder for one test.
#pragma once

#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

// The environment variable under which the application-data folder is made ("XDG_CONFIG_HOME"
// on POSIX systems, "APPDATA" on Windows).
extern const char kAppDataRootVariable[];

// Points the application-data root at a temporary folder while the object lives.
class TempAppData {
 public:
  TempAppData() : env_(kAppDataRootVariable, dir_.Native()) {}
  const std::u16string& Root() const { return dir_.Path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace tsn::test
