#include "platform/EntrySync.h"

#include <windows.h>

#include "platform/win32/Beneath.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

// The entry opened as itself for a flush, which needs write access (a folder is opened as a
// folder); false when it is a reparse point, which is not synced.
OwnedHandle OpenToSync(const std::u16string& path) {
  const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE;
  OpenedEntry entry;
  if (const std::optional<Beneath> at = FindBeneath(path)) {
    OpenHow how;
    how.access = access;
    if (!OpenBeneath(*at, how, entry) || RefusedAsReparsePoint(entry)) return {};
    return std::move(entry.handle);
  }
  OwnedHandle handle(::CreateFileW(WidePtr(LongPath(path)), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) {
    handle.Release();
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return {};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return handle;
}

}  // namespace

bool SyncEntry(const std::u16string& path) {
  if (EntrySyncHooks().sync.Hit()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  const OwnedHandle entry = OpenToSync(path);
  if (!entry.IsOpen() || !::FlushFileBuffers(entry.Get())) return false;
  if (auto seen = EntrySyncHooks().synced.load()) seen(path);
  return true;
}

}  // namespace tsn::sys
