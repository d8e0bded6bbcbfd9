/*
 * Reads and writes environment variables on Windows through the wide-character APIs, converting
 * names and values between UTF-8 and UTF-16.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/Utf.h"
#include "tests/support/ScopedEnv.h"

namespace tsn::test {
namespace {

std::u16string Wide(const std::string& text) { return ToUtf16(text); }

const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  const std::u16string n = Wide(name);
  if (value) {
    const std::u16string v = Wide(*value);
    // Both the C runtime's copy (getenv) and the system's (what children inherit) change.
    _wputenv_s(W(n), W(v));
    SetEnvironmentVariableW(W(n), W(v));
  } else {
    // An empty value passed to _wputenv_s removes the runtime's copy, and a null value passed to
    // SetEnvironmentVariableW removes the system's.
    _wputenv_s(W(n), L"");
    SetEnvironmentVariableW(W(n), nullptr);
  }
}

std::optional<std::string> GetEnvVar(const std::string& name) {
  const std::u16string n = Wide(name);
  const DWORD size = GetEnvironmentVariableW(W(n), nullptr, 0);
  // With a zero-size buffer the call returns the size needed, counting the terminating null, so
  // even an empty variable gives 1; 0 means the variable is absent.
  if (size == 0) return std::nullopt;
  std::u16string value(size, u'\0');
  const DWORD got = GetEnvironmentVariableW(W(n), reinterpret_cast<wchar_t*>(value.data()), size);
  // The second call returns the length without the null, so the resize drops the terminator.
  value.resize(got);
  return ToUtf8(value);
}

}  // namespace tsn::test
