#include "platform/BackingFolderLock.h"

#include <windows.h>

#include "platform/Path.h"

namespace tsn::sys {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is handed to Win32 as is");

std::optional<BackingFolderLock> BackingFolderLock::TryAcquire(const std::u16string& folder) {
  const std::u16string path = JoinPath(folder, kBackingFolderLockName);
  // No sharing: while this handle is open every other open of the file fails with
  // ERROR_SHARING_VIOLATION. A link planted under the name is opened itself, never followed.
  HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return BackingFolderLock(reinterpret_cast<intptr_t>(h));
}

void BackingFolderLock::Release() {
  if (handle_ == kClosed) return;
  const DWORD saved = ::GetLastError();
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  ::SetLastError(saved);
  handle_ = kClosed;
}

}  // namespace tsn::sys
