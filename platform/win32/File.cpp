#include "platform/File.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The largest request handed to one ReadFile or WriteFile; the loops cover the rest.
constexpr size_t kMaxPiece = size_t{1} << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// Writes all of [data, data + length) at `offset`, over short writes.
bool WriteAll(HANDLE handle, uint64_t offset, const uint8_t* data, size_t length) {
  size_t written = 0;
  while (written < length) {
    const size_t want = std::min(length - written, kMaxPiece);
    OVERLAPPED ov = At(offset + written);
    DWORD put = 0;
    if (!::WriteFile(handle, data + written, static_cast<DWORD>(want), &put, &ov)) return false;
    if (put == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    written += put;
  }
  return true;
}

}  // namespace

std::optional<File> File::Open(const std::u16string& path, uint32_t access, uint32_t share,
                               Disposition disposition) {
  if (FileFaultHooks().open.Hit()) {
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return std::nullopt;
  }
  DWORD desired = 0;
  if (access & kAccessRead) desired |= GENERIC_READ;
  if (access & kAccessWrite) desired |= GENERIC_WRITE;
  HANDLE h = ::CreateFileW(WidePtr(LongPath(path)), desired, share & kShareAll, nullptr,
                           static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // Devices, pipes and consoles are not files of a vault.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return File(reinterpret_cast<intptr_t>(h));
}

void File::Close() {
  if (handle_ == kClosed) return;
  const DWORD saved = ::GetLastError();
  ::CloseHandle(Handle(handle_));
  ::SetLastError(saved);
  handle_ = kClosed;
}

bool File::ReadAt(uint64_t offset, void* out, size_t length, size_t* done) {
  *done = 0;
  auto* p = static_cast<uint8_t*>(out);
  const size_t limit = FileFaultHooks().readPieceLimit.load();
  while (*done < length) {
    size_t want = std::min(length - *done, kMaxPiece);
    if (limit != 0 && want > limit) want = limit;
    OVERLAPPED ov = At(offset + *done);
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), p + *done, static_cast<DWORD>(want), &got, &ov)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (got == 0) break;
    *done += got;
  }
  return true;
}

bool File::ReadScatterAt(uint64_t offset, std::span<const ReadPiece> pieces, size_t* done) {
  *done = 0;
  return ReadScatterRest(offset, pieces, done);
}

bool File::WriteAt(uint64_t offset, const void* data, size_t length) {
  if (FileFaultHooks().write.Hit()) {
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return WriteAll(Handle(handle_), offset, static_cast<const uint8_t*>(data), length);
}

// Windows gathers only page-sized pieces of files opened without buffering: piece by piece.
bool File::WriteGatherAt(uint64_t offset, const std::vector<Piece>& pieces) {
  if (FileFaultHooks().write.Hit()) {
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  for (const Piece& piece : pieces) {
    if (!WriteAll(Handle(handle_), offset, static_cast<const uint8_t*>(piece.data), piece.length)) {
      return false;
    }
    offset += piece.length;
  }
  return true;
}

std::optional<uint64_t> File::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(handle_), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool File::SetEndOfFile(uint64_t size) {
  if (FileFaultHooks().setEnd.Hit()) {
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  if (void (*entered)() = FileFaultHooks().setEndEntered.load()) entered();
  // The length travels in the call itself: the handle's file pointer, which every positioned
  // ReadFile and WriteFile on this handle moves, plays no part.
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(Handle(handle_), FileEndOfFileInfo, &info, sizeof(info)) != 0;
}

bool File::Flush() {
  if (void (*entered)() = FileFaultHooks().flushEntered.load()) entered();
  if (FileFaultHooks().flush.Hit()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  return ::FlushFileBuffers(Handle(handle_)) != 0;
}

bool CanFlushVolumes() { return false; }

std::optional<uint64_t> File::FlushVolume() {
  ::SetLastError(ERROR_NOT_SUPPORTED);  // flushing a volume handle needs administrator rights
  return std::nullopt;
}

bool File::FlushCovered(uint64_t) { return Flush(); }

bool File::PinTimes() {
  FILETIME creation{}, access{}, write{};
  const HANDLE handle = Handle(handle_);
  return ::GetFileTime(handle, &creation, &access, &write) &&
         ::SetFileTime(handle, nullptr, &access, &write);
}

bool File::SetTimes(uint64_t creationTime, uint64_t lastAccessTime, uint64_t lastWriteTime) {
  // A time of 0 is left out: SetFileTime keeps a time whose pointer is null.
  const auto time = [](uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  };
  const FILETIME creation = time(creationTime), access = time(lastAccessTime),
                 write = time(lastWriteTime);
  return ::SetFileTime(Handle(handle_), creationTime != 0 ? &creation : nullptr,
                       lastAccessTime != 0 ? &access : nullptr,
                       lastWriteTime != 0 ? &write : nullptr) != 0;
}

void File::StartWriteBack(uint64_t, uint64_t) {}

void File::AdviseRandomAccess(bool) {}

void File::AdviseWillNeed(uint64_t, uint64_t) {}

bool File::SetSparse() {
  DWORD bytes = 0;
  return ::DeviceIoControl(Handle(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes,
                           nullptr) != 0;
}

bool File::ZeroRange(uint64_t offset, uint64_t length) {
  if (FileFaultHooks().zeroRangeFails.load()) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  if (length == 0) return true;
  FILE_ZERO_DATA_INFORMATION zero{};
  zero.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  zero.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(offset + length);
  DWORD bytes = 0;
  return ::DeviceIoControl(Handle(handle_), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0,
                           &bytes, nullptr) != 0;
}

bool File::Reserve(uint64_t, uint64_t) {
  if (FileFaultHooks().reserve.Hit()) {
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return true;  // NTFS allocates at the write and reports a full disk there
}

bool MoveEntry(const std::u16string& from, const std::u16string& to, uint32_t flags) {
  if (FileFaultHooks().move.Hit()) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const DWORD moveFlags =
      ((flags & kMoveReplaceExisting) ? MOVEFILE_REPLACE_EXISTING : 0) |
      ((flags & kMoveWriteThrough) ? MOVEFILE_WRITE_THROUGH : 0);
  return ::MoveFileExW(WidePtr(LongPath(from)), WidePtr(LongPath(to)), moveFlags) != 0;
}

bool RemoveFile(const std::u16string& path) {
  return ::DeleteFileW(WidePtr(LongPath(path))) != 0;
}

// A deleted file that is still open keeps its name here: nothing may be held.
bool RemoveFileHeld(const std::u16string& path, File& held) {
  held.Close();
  return RemoveFile(path);
}

}  // namespace tsn::sys
