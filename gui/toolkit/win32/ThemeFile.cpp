/*
 * Keeps the selected theme index in the user's roaming application-data folder: a helper builds
 * the path of settings.ini under a Tessarine subfolder, loading reads key "theme" of section
 * [settings] and hands it to ui_theme_set, and saving writes ui_theme_current() back as decimal
 * text.
 */
#include <windows.h>

#include <shlobj.h>

#include <cwchar>

#include "gui/toolkit/Theme.h"

namespace tsn {
namespace {

// settings.ini in the per-user folder (created when missing); false when the folder query fails.
bool SettingsPath(wchar_t (&path)[MAX_PATH]) {
  wchar_t appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
    return false;
  }
  wchar_t folder[MAX_PATH];
  std::swprintf(folder, MAX_PATH, L"%ls\\Tessarine", appData);
  // The result is ignored, so a folder that already exists does not stop the path from being
  // returned.
  CreateDirectoryW(folder, nullptr);
  std::swprintf(path, MAX_PATH, L"%ls\\settings.ini", folder);
  return true;
}

}  // namespace

void ui_theme_load() {
  wchar_t path[MAX_PATH];
  if (!SettingsPath(path)) {
    // Without a settings path the theme falls back to index 0 rather than staying unset.
    ui_theme_set(0);
    return;
  }
  wchar_t value[16] = {};
  // An absent key gives an empty string, which goes to ui_theme_parse_index like any other text;
  // at most 15 characters are read.
  GetPrivateProfileStringW(L"settings", L"theme", L"", value, 16, path);
  // wchar_t is a 16-bit UTF-16 unit on Windows, so the buffer is reinterpreted as char16_t text
  // without converting.
  ui_theme_set(ui_theme_parse_index(reinterpret_cast<const char16_t*>(value)));
}

void ui_theme_save() {
  wchar_t path[MAX_PATH];
  if (!SettingsPath(path)) return;
  wchar_t value[16];
  std::swprintf(value, 16, L"%d", ui_theme_current());
  WritePrivateProfileStringW(L"settings", L"theme", value, path);
}

}  // namespace tsn
