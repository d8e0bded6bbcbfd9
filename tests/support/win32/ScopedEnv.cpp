#include "tests/support/ScopedEnv.h"

#include <windows.h>

#include <stdlib.h>

#include <vector>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"

namespace tsn::test {

const char kAppDataRootVariable[] = "APPDATA";

namespace {

// _wputenv_s keeps the C library's copy and the process environment in step; an empty value
// removes the variable.
void Put(const std::string& name, const std::optional<std::string>& value) {
  const std::u16string wideName = ToUtf16(name);
  const std::u16string wideValue = ToUtf16(value.value_or(""));
  _wputenv_s(sys::WidePtr(wideName), sys::WidePtr(wideValue));
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  const std::u16string wideName = ToUtf16(name_);
  const DWORD needed = GetEnvironmentVariableW(sys::WidePtr(wideName), nullptr, 0);
  if (needed > 0) {
    std::vector<wchar_t> buf(needed);
    const DWORD got = GetEnvironmentVariableW(sys::WidePtr(wideName), buf.data(), needed);
    if (got < needed) old_ = ToUtf8(sys::FromWide(buf.data(), got));
  }
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

}  // namespace tsn::test
