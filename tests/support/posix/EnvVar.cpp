#include <cstdlib>

#include "tests/support/ChildHelper.h"

namespace tsn::test {

void SetEnvVar(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvVar(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace tsn::test
