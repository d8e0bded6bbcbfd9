/*
 * Reads and changes an entry through an already open Windows handle: its attributes, times, length
 * and identity, whether a reparse tag counts as a link, setting its times and marking it for
 * deletion. FILETIME halves are packed into one 64-bit value high half first, and FileTimeOf
 * splits them back the same way, so times read here can be passed straight to SetHandleTimes.
 * File::Info hands its stored handle to InfoOfHandle.
 */
#include "platform/win32/HandleInfo.h"

#include "platform/File.h"

namespace tsn::sys {
namespace {

// High half shifted up, low half below it: high 1 and low 2 give 0x100000002.
uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }
uint64_t TimeOf(const FILETIME& time) { return Join(time.dwHighDateTime, time.dwLowDateTime); }

FILETIME FileTimeOf(uint64_t time) {
  // FILETIME lists dwLowDateTime first, so the low 32 bits go in first; this undoes TimeOf.
  return FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

}  // namespace

std::optional<EntryInfo> InfoOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return std::nullopt;
  EntryInfo info;
  info.attributes = data.dwFileAttributes;
  info.creationTime = TimeOf(data.ftCreationTime);
  info.lastAccessTime = TimeOf(data.ftLastAccessTime);
  info.lastWriteTime = TimeOf(data.ftLastWriteTime);
  // Only a non-folder gets a size; a folder keeps the size EntryInfo starts with.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    info.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
  }
  // The by-handle data carries no separate change time, so changeTime copies the last write time.
  info.changeTime = info.lastWriteTime;
  info.volumeId = data.dwVolumeSerialNumber;
  // The volume serial and this index together identify the entry.
  info.fileId = Join(data.nFileIndexHigh, data.nFileIndexLow);
  return info;
}

bool IsLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool SetHandleTimes(HANDLE handle, uint64_t creationTime, uint64_t lastAccessTime,
                    uint64_t lastWriteTime) {
  // A time of 0 is left out: SetFileTime keeps a time whose pointer is null.
  const FILETIME creation = FileTimeOf(creationTime), access = FileTimeOf(lastAccessTime),
                 write = FileTimeOf(lastWriteTime);
  return ::SetFileTime(handle, creationTime != 0 ? &creation : nullptr,
                       lastAccessTime != 0 ? &access : nullptr,
                       lastWriteTime != 0 ? &write : nullptr) != 0;
}

bool DeleteOpenEntry(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The stored handle_ is cast back to a HANDLE before it is read.
std::optional<EntryInfo> File::Info() { return InfoOfHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace tsn::sys
