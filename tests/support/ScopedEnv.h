// Environment variables and the per-user folder, set for the length of one test.
#pragma once

#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace tsn::test {

// Sets (or, with no value, removes) an environment variable and restores it when destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The environment variable under which the application-data folder is made ("XDG_CONFIG_HOME"
// on POSIX systems, "APPDATA" on Windows).
extern const char kAppDataRootVariable[];

// A fresh application-data root in a temporary folder, in force while the object lives.
class TempAppData {
 public:
  TempAppData() : env_(kAppDataRootVariable, dir_.Native()) {}
  const std::u16string& Root() const { return dir_.Path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace tsn::test
