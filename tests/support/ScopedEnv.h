// Sets (or removes) an environment variable for the life of the object, then restores it.
#pragma once

#include <optional>
#include <string>

namespace tsn::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The operating-system calls behind it; a value of nothing removes the variable.
void SetEnvVar(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> GetEnvVar(const std::string& name);

}  // namespace tsn::test
