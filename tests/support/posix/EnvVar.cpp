/*
 * Reads and writes this process's environment through the C library. A missing value unsets the
 * variable, and an unset variable reads back as nothing.
 */
#include <cstdlib>

#include "tests/support/ScopedEnv.h"

namespace tsn::test {

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> GetEnvVar(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace tsn::test
