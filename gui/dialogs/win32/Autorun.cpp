/*
 * Reads, writes and removes the program's value under the current user's Run key in the registry.
 * Decoding the stored value and building the command line are left to DecodeAutorunValue and
 * AutorunCommandFor. Each function opens the key, does one operation and closes it again.
 */
#include "gui/dialogs/Autorun.h"

#include <windows.h>

#include <utility>

#include "platform/win32/WideString.h"

namespace tsn {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"Tessarine";

// Whether the value is known to be missing (or its whole key is).
bool ValueAbsent() {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
  // A missing Run key means the value is missing too.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  // Any other open error leaves the state unknown, so the value is not reported as absent.
  if (opened != ERROR_SUCCESS) return false;
  const LONG queried = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return queried == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool AutorunGet(std::u16string& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  // The buffer is fixed. A longer value makes the query fail, so AutorunGet returns false rather
  // than a truncated text.
  BYTE data[kAutorunValueBytes];
  DWORD type = 0;
  DWORD size = sizeof data;
  const LONG queried = RegQueryValueExW(key, kValueName, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (queried != ERROR_SUCCESS || size > sizeof data) return false;
  auto text = DecodeAutorunValue(type, data, size);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool AutorunSet(const std::u16string& cmd) {
  if (cmd.empty()) return false;
  // This keeps (size + 1) * sizeof(wchar_t) within a DWORD for the byte count below.
  if (cmd.size() >= MAXDWORD / sizeof(wchar_t)) return false;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The count includes the terminating null that REG_SZ expects.
  const DWORD bytes = static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t));
  const LONG written = RegSetValueExW(key, kValueName, 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(sys::WidePtr(cmd)), bytes);
  RegCloseKey(key);
  return written == ERROR_SUCCESS;
}

bool AutorunClear() {
  HKEY key = nullptr;
  // A failed open is not treated as failure. The result comes from ValueAbsent, so a value already
  // gone counts as cleared, and one that remains or cannot be checked does not.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, kValueName);
    RegCloseKey(key);
  }
  return ValueAbsent();
}

std::u16string AutorunCommandLine() {
  wchar_t path[kAutorunPathUnits];
  const DWORD length = GetModuleFileNameW(nullptr, path, kAutorunPathUnits);
  // A length equal to the buffer size means the path was truncated, and 0 means the call failed.
  // Both give an empty command.
  if (length < 1 || length >= kAutorunPathUnits) return {};
  return AutorunCommandFor(sys::FromWide(path, length));
}

}  // namespace tsn
