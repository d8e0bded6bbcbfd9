#include "platform/EntrySync.h"

#include <windows.h>

#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

// A folder is flushed through a handle opened as a folder (FILE_FLAG_BACKUP_SEMANTICS); both
// need write access for FlushFileBuffers. A reparse point is opened as itself and refused.
bool SyncEntry(const std::u16string& path) {
  if (EntrySyncHooks().sync.Hit()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  const HANDLE handle = ::CreateFileW(
      WidePtr(LongPath(path)), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool synced = ::GetFileInformationByHandle(handle, &info) != 0;
  if (synced && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    synced = false;
  }
  if (synced) synced = ::FlushFileBuffers(handle) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!synced) {
    ::SetLastError(error);
    return false;
  }
  if (auto seen = EntrySyncHooks().synced.load()) seen(path);
  return true;
}

}  // namespace tsn::sys
