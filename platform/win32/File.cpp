#include "platform/File.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Path.h"
#include "platform/win32/Beneath.h"
#include "platform/win32/HandleInfo.h"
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

// NtCreateFile's dispositions for CreateFileW's; those that cut an existing file open it
// whole, so that it is cut only once it is known to be a file of its own.
ULONG OpenDisposition(Disposition disposition, bool* truncate) {
  *truncate = disposition == Disposition::kCreateAlways ||
              disposition == Disposition::kTruncateExisting;
  switch (disposition) {
    case Disposition::kCreateNew: return FILE_CREATE;
    case Disposition::kCreateAlways: return FILE_OPEN_IF;
    case Disposition::kOpenAlways: return FILE_OPEN_IF;
    case Disposition::kTruncateExisting:
    case Disposition::kOpenExisting: break;
  }
  return FILE_OPEN;
}

// The file `name` of `folder`, opened as CreateFileW would open it, as itself: a link there is
// refused; a file a filter serves through its reparse point (a placeholder, a deduplicated or
// compressed file) is opened once more, through the filter, from the handle of that same file.
HANDLE OpenFileIn(HANDLE folder, const std::u16string& name, DWORD desired, uint32_t share,
                  Disposition disposition) {
  bool truncate = false;
  OpenHow how;
  how.access = desired;
  how.share = share & kShareAll;
  how.disposition = OpenDisposition(disposition, &truncate);
  how.options = FILE_NON_DIRECTORY_FILE;
  OpenedEntry file;
  if (!OpenName(folder, name, how, file)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) ::SetLastError(ERROR_FILE_EXISTS);
    return nullptr;
  }
  if (file.IsReparsePoint()) {
    if (file.followed || IsReparseTagNameSurrogate(file.reparseTag)) {
      ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return nullptr;
    }
    OpenedEntry served;
    how.disposition = FILE_OPEN;
    how.followReparse = true;
    if (!OpenName(file.handle.Get(), u"", how, served)) return nullptr;
    file.handle = std::move(served.handle);
  }
  if (truncate && !file.created) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(file.handle.Get(), FileEndOfFileInfo, &end, sizeof end)) {
      return nullptr;
    }
  }
  return file.handle.Release();
}

// The file at `path` beneath a held folder, reached through no reparse point.
HANDLE OpenFileBeneath(const Beneath& at, DWORD desired, uint32_t share, Disposition disposition) {
  ParentBeneath parent;
  if (!parent.Open(at)) {
    if (at.names.empty() && CheckBeneath(at)) ::SetLastError(ERROR_ACCESS_DENIED);  // a folder
    return nullptr;
  }
  return OpenFileIn(parent.Folder(), parent.Name(), desired, share, disposition);
}

// The folder that is to hold the entry a move makes, and that entry's name: beneath a held folder
// reached through no reparse point, elsewhere by its path.
struct MoveTarget {
  ParentBeneath beneath;
  OwnedHandle outside;
  std::u16string outsideName;

  bool Open(const std::u16string& path) {
    if (const std::optional<Beneath> at = FindBeneath(path)) return beneath.Open(*at);
    const std::u16string full = FullPathName(path);
    outside = OwnedHandle(::CreateFileW(
        WidePtr(LongPath(ParentPath(full))), FILE_TRAVERSE | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (outside.Get() == INVALID_HANDLE_VALUE) {
      outside.Release();
      return false;
    }
    outsideName = LastPathSegment(full);
    return true;
  }
  HANDLE Folder() const { return outside.IsOpen() ? outside.Get() : beneath.Folder(); }
  const std::u16string& Name() const { return outside.IsOpen() ? outsideName : beneath.Name(); }
};

// The entry a move takes away, opened as itself for deletion: beneath a held folder through no
// reparse point on the way, elsewhere by its path.
OwnedHandle OpenMoveSource(const std::u16string& path, bool writeThrough) {
  if (const std::optional<Beneath> at = FindBeneath(path)) {
    if (at->names.empty() && CheckBeneath(*at)) {
      ::SetLastError(ERROR_BUSY);  // a held backing folder is not moved from here
      return {};
    }
    OpenHow how;
    how.access = DELETE;
    how.options = writeThrough ? FILE_WRITE_THROUGH : 0;
    OpenedEntry entry;
    if (!OpenBeneath(*at, how, entry)) return {};
    if (entry.followed && RefusedAsReparsePoint(entry)) return {};
    return std::move(entry.handle);
  }
  OwnedHandle handle(::CreateFileW(
      WidePtr(LongPath(path)), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT |
          (writeThrough ? FILE_FLAG_WRITE_THROUGH : 0),
      nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) handle.Release();
  return handle;
}

// Renames the entry open as `source` (with DELETE access) to `name` in `folder`.
bool RenameOpenEntry(HANDLE source, HANDLE folder, const std::u16string& name, bool replace) {
  const size_t nameBytes = name.size() * sizeof(char16_t);
  std::unique_ptr<uint64_t[]> buffer(
      new uint64_t[(sizeof(FILE_RENAME_INFORMATION) + nameBytes) / sizeof(uint64_t) + 1]());
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(rename->FileName, name.data(), nameBytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(source, &io, rename, static_cast<ULONG>(sizeof(*rename) + nameBytes),
                           FileRenameInformation);
  if (NT_SUCCESS(status)) return true;
  ::SetLastError(RtlNtStatusToDosError(status));
  return false;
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
  if (const std::optional<Beneath> at = FindBeneath(path)) {
    HANDLE h = OpenFileBeneath(*at, desired, share, disposition);
    if (h == nullptr) return std::nullopt;
    return File(reinterpret_cast<intptr_t>(h));
  }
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
  return SetHandleTimes(Handle(handle_), creationTime, lastAccessTime, lastWriteTime);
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
  const bool writeThrough = (flags & kMoveWriteThrough) != 0;
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  if (!FindBeneath(from) && !FindBeneath(to)) {
    const DWORD moveFlags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) |
                            (writeThrough ? MOVEFILE_WRITE_THROUGH : 0);
    return ::MoveFileExW(WidePtr(LongPath(from)), WidePtr(LongPath(to)), moveFlags) != 0;
  }
  // Beneath a held folder the entry moves through its own handle (opened with write-through for
  // a move that must be on the disk when it returns) into the target's folder by handle.
  const OwnedHandle source = OpenMoveSource(from, writeThrough);
  if (!source.IsOpen()) return false;
  MoveTarget target;
  if (!target.Open(to)) return false;
  return RenameOpenEntry(source.Get(), target.Folder(), target.Name(), replace);
}

// Deletes through a handle of the file itself: a reparse point as the last name is deleted
// itself, never what it leads to.
bool RemoveFile(const std::u16string& path) {
  const std::optional<Beneath> at = FindBeneath(path);
  if (!at) return ::DeleteFileW(WidePtr(LongPath(path))) != 0;
  if (at->names.empty() && CheckBeneath(*at)) {
    ::SetLastError(ERROR_ACCESS_DENIED);  // a folder
    return false;
  }
  OpenHow how;
  how.access = DELETE;
  how.options = FILE_NON_DIRECTORY_FILE;
  OpenedEntry file;
  if (!OpenBeneath(*at, how, file)) return false;
  if (file.followed) return !RefusedAsReparsePoint(file);
  return DeleteOpenEntry(file.handle.Get());
}

// A deleted file that is still open keeps its name here: nothing may be held.
bool RemoveFileHeld(const std::u16string& path, File& held) {
  held.Close();
  return RemoveFile(path);
}

}  // namespace tsn::sys
