#include <windows.h>

#include "platform/File.h"

namespace tsn::sys {
namespace {

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

}  // namespace

std::optional<EntryInfo> File::Info() {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &data)) return std::nullopt;
  EntryInfo info;
  info.attributes = data.dwFileAttributes;
  info.creationTime = Join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
  info.lastAccessTime = Join(data.ftLastAccessTime.dwHighDateTime, data.ftLastAccessTime.dwLowDateTime);
  info.lastWriteTime = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    info.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
  }
  info.changeTime = info.lastWriteTime;
  info.volumeId = data.dwVolumeSerialNumber;
  info.fileId = Join(data.nFileIndexHigh, data.nFileIndexLow);
  return info;
}

}  // namespace tsn::sys
