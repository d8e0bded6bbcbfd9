/*
 * Test helpers that place WinFsp's library where the binding may look: they set or remove the
 * registry install folder, turn build-machine paths into Windows ones, write a non-library file
 * under the library's name and inspect the loaded winfsp-x64.dll.
 */
#include "tests/support/win32/WinFspPlaces.h"

#include <windows.h>

#include "platform/win32/WideString.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

bool RegisterWinFspFolder(const std::u16string& folder) {
  constexpr wchar_t kKey[] = L"SOFTWARE\\WinFsp";
  if (folder.empty()) {
    // The key is removed from the 32-bit registry view, and a key that is already absent counts as
    // success.
    const LSTATUS removed = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY, 0);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS set =
      RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

std::u16string WindowsPath(const std::string& hostPath) {
  // Only absolute host paths get the drive Z:, and relative ones keep no drive.
  std::u16string path = hostPath.starts_with('/') ? u"Z:" : u"";
  for (const char c : hostPath) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return path;
}

WinFspProcedure LoadedWinFspExport(const char* name) {
  HMODULE module = GetModuleHandleW(L"winfsp-x64.dll");
  return module != nullptr ? reinterpret_cast<WinFspProcedure>(GetProcAddress(module, name)) : nullptr;
}

std::u16string LoadedWinFspPath() {
  HMODULE module = GetModuleHandleW(L"winfsp-x64.dll");
  if (module == nullptr) return {};
  std::u16string path(32768, u'\0');
  const DWORD units = GetModuleFileNameW(module, reinterpret_cast<wchar_t*>(path.data()),
                                         static_cast<DWORD>(path.size()));
  // A result equal to the buffer size means the name was cut short, so the path is emptied
  // instead.
  path.resize(units < path.size() ? units : 0);
  return path;
}

bool WriteFakeLibrary(const std::u16string& folder) {
  return WriteFileBytes(folder + u"\\winfsp-x64.dll", "not a library\r\n");
}

}  // namespace tsn::test
