#include <windows.h>

#include <cstdlib>

#include "platform/Utf.h"
#include "tests/support/ChildHelper.h"

namespace tsn::test {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string s = ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

// Both the C runtime's copy (getenv) and the system's (what children inherit) are changed.
void SetEnvVar(const std::string& name, const std::string& value) {
  _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnvVar(const std::string& name) {
  _wputenv_s(Wide(name).c_str(), L"");
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

}  // namespace tsn::test
