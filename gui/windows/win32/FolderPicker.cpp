/*
 * Shows the shell's folder browser and returns the picked folder's file-system path as a UTF-16
 * string.
 */
#include "gui/windows/win32/FolderPicker.h"

#include <shlobj.h>

#include <cwchar>

#include "platform/win32/WideString.h"

namespace tsn {

bool BrowseForFolderPath(HWND owner, const wchar_t* title, std::u16string& path) {
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  if (!item) return false;
  wchar_t chosen[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(item, chosen) != FALSE;
  // The item list is freed whether or not it yields a path. `path` is written only on success, so
  // a failure leaves the caller's value as it was.
  CoTaskMemFree(item);
  if (ok) path = sys::FromWide(chosen, wcslen(chosen));
  return ok;
}

}  // namespace tsn
