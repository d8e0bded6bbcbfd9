/*
 * Keeps the variable's earlier value, or nothing when it was unset, and writes it back on
 * destruction. saved_ reads name_ only because name_ is declared first.
 */
#include "tests/support/ScopedEnv.h"

#include <utility>

namespace tsn::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(GetEnvVar(name_)) {
  SetEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnvVar(name_, saved_); }

}  // namespace tsn::test
