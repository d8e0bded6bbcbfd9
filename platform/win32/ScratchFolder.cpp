/*
 * Makes a named folder under the user's temp folder and removes it again once it is empty.
 */
#include "platform/ScratchFolder.h"

#include <windows.h>

#include "platform/win32/WideString.h"

namespace tsn::sys {

std::u16string ScratchFolder(const std::u16string& name) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  const std::u16string path = FromWide(temp, length) + name;  // the temp path ends in '\'
  CreateDirectoryW(WidePtr(path), nullptr);  // an existing folder is fine
  // Checking attributes after the create accepts a folder made earlier but refuses a file of that
  // name.
  const DWORD attributes = GetFileAttributesW(WidePtr(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

bool RemoveEmptyFolder(const std::u16string& path) {
  return RemoveDirectoryW(WidePtr(path)) != FALSE;
}

}  // namespace tsn::sys
