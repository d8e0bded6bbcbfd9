/*
 * Sets one environment variable for the lifetime of a ScopedEnv. The constructor saves the value
 * present before it; the destructor writes that value back, or unsets the variable when it had
 * none.
 */
#include "tests/support/ScopedEnv.h"

#include <cstdlib>

namespace tsn::test {

const char kAppDataRootVariable[] = "XDG_CONFIG_HOME";

namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied before Put overwrites the variable.
  if (const char* old = std::getenv(name)) old_ = old;
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

}  // namespace tsn::test
