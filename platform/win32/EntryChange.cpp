#include "platform/EntryChange.h"

#include <windows.h>

#include "platform/win32/Beneath.h"
#include "platform/win32/HandleInfo.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

// The entry beneath a held folder, opened as itself to change its attributes or times, through
// no reparse point on the way; one as the last name is changed itself, as Windows does.
OwnedHandle OpenBeneathToChange(const Beneath& at) {
  OpenHow how;
  how.access = FILE_WRITE_ATTRIBUTES;
  OpenedEntry entry;
  if (!OpenBeneath(at, how, entry)) return {};
  // What the system reached through a reparse point is not this entry.
  if (entry.followed && RefusedAsReparsePoint(entry)) return {};
  return std::move(entry.handle);
}

// An entry outside every held folder, by its path.
OwnedHandle OpenByPathToChange(const std::u16string& path, bool isFolder) {
  OwnedHandle handle(::CreateFileW(
      WidePtr(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      (isFolder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) handle.Release();
  return handle;
}

}  // namespace

bool SetEntryAttributes(const std::u16string& path, uint32_t attributes) {
  const std::optional<Beneath> at = FindBeneath(path);
  if (!at) return ::SetFileAttributesW(WidePtr(path), attributes) != 0;
  const OwnedHandle entry = OpenBeneathToChange(*at);
  if (!entry.IsOpen()) return false;
  // Times of 0 stay as they are; attributes of 0 would too, so none are set as "normal".
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(entry.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
}

bool SetEntryTimes(const std::u16string& path, bool isFolder, uint64_t creationTime,
                   uint64_t lastAccessTime, uint64_t lastWriteTime) {
  const std::optional<Beneath> at = FindBeneath(path);
  const OwnedHandle entry = at ? OpenBeneathToChange(*at) : OpenByPathToChange(path, isFolder);
  return entry.IsOpen() && SetHandleTimes(entry.Get(), creationTime, lastAccessTime, lastWriteTime);
}

}  // namespace tsn::sys
