#include "platform/EntryChange.h"

#include <windows.h>

#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

FILETIME ToFileTime(uint64_t time) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(time);
  out.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return out;
}

}  // namespace

bool SetEntryAttributes(const std::u16string& path, uint32_t attributes) {
  return ::SetFileAttributesW(WidePtr(path), attributes) != 0;
}

bool SetEntryTimes(const std::u16string& path, bool isFolder, uint64_t creationTime,
                   uint64_t lastAccessTime, uint64_t lastWriteTime) {
  const HANDLE handle = ::CreateFileW(
      WidePtr(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, isFolder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME creation = ToFileTime(creationTime);
  const FILETIME access = ToFileTime(lastAccessTime);
  const FILETIME write = ToFileTime(lastWriteTime);
  const BOOL ok = ::SetFileTime(handle, creationTime != 0 ? &creation : nullptr,
                                lastAccessTime != 0 ? &access : nullptr,
                                lastWriteTime != 0 ? &write : nullptr);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!ok) ::SetLastError(error);
  return ok != 0;
}

}  // namespace tsn::sys
