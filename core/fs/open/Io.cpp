// Reading, writing and resizing open files: through the shared file object in encrypted mode,
// at explicit offsets on the context's own handle in passthrough mode.
#include <mutex>

#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// Appends through different passthrough handles take their end of file one at a time, so that
// two of them never land at the same offset.
std::mutex passthroughAppendLock;

// The status of a failed change through a file object: a legacy file refuses every change; a
// full disk or a file too large for the backing volume is told as such.
NTSTATUS ChangeRefused(VaultRandomAccessFile& file, uint32_t winErr, NTSTATUS otherwise) {
  return file.Version() == 1 ? STATUS_ACCESS_DENIED : ChangeFailedStatus(winErr, otherwise);
}

// The part of [offset, offset + length) that lies before `size`: constrained I/O never
// extends a file.
ULONG ConstrainedLength(uint64_t offset, ULONG length, uint64_t size) {
  if (offset >= size) return 0;
  return size - offset < length ? static_cast<ULONG>(size - offset) : length;
}

}  // namespace

NTSTATUS VaultFsCore::Read(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                           ULONG* bytesTransferred) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  *bytesTransferred = 0;
  if (ctx->fcb) {
    uint64_t done = 0;
    std::string err;
    if (!ctx->fcb->file->ReadAt(offset, buffer, length, done, err)) return STATUS_IO_DEVICE_ERROR;
    *bytesTransferred = static_cast<ULONG>(done);
    return STATUS_SUCCESS;
  }
  std::shared_lock<std::shared_mutex> held;
  sys::File transient;
  sys::File* handle = UsePassthroughHandle(ctx, held, transient);
  if (handle == nullptr) return NoContentStatus(*ctx);
  size_t done = 0;
  if (!handle->ReadAt(offset, buffer, length, &done)) return STATUS_UNSUCCESSFUL;
  *bytesTransferred = static_cast<ULONG>(done);
  return STATUS_SUCCESS;
}

NTSTATUS VaultFsCore::Write(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                            BOOLEAN writeToEndOfFile, BOOLEAN constrainedIo,
                            ULONG* bytesTransferred, FSP_FSCTL_FILE_INFO* fileInfo) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  *bytesTransferred = 0;
  if (ctx->fcb) {
    VaultRandomAccessFile& file = *ctx->fcb->file;
    bool written;
    uint32_t winErr = 0;
    {
      // The end of file is read and written under one hold of the file's mutex, so that an
      // append or a constrained write never races another writer of the same file.
      std::lock_guard<std::mutex> guard(file.Mutex());
      const uint64_t size = file.PlainSizeLocked();
      if (writeToEndOfFile) offset = size;
      if (constrainedIo) length = ConstrainedLength(offset, length, size);
      std::string err;
      written = (constrainedIo && length == 0) ||
                file.WriteAtLocked(offset, buffer, length, err, &winErr);
    }
    file.PostJobs();
    if (!written) return ChangeRefused(file, winErr, STATUS_IO_DEVICE_ERROR);
    if (length > 0) ctx->fcb->NoteChange();
    *bytesTransferred = length;
    return FillFileInfoOpen(ctx, fileInfo);
  }
  std::shared_lock<std::shared_mutex> held;
  sys::File transient;
  sys::File* handle = UsePassthroughHandle(ctx, held, transient);
  if (handle == nullptr) return NoContentStatus(*ctx);

  std::unique_lock<std::mutex> appendGuard(passthroughAppendLock, std::defer_lock);
  if (writeToEndOfFile || constrainedIo) {
    if (writeToEndOfFile) appendGuard.lock();
    const std::optional<uint64_t> size = handle->Size();
    if (writeToEndOfFile) {
      if (!size) return STATUS_UNSUCCESSFUL;
      offset = *size;
    }
    if (constrainedIo && size) length = ConstrainedLength(offset, length, *size);
  }
  if (length > 0 && !handle->WriteAt(offset, buffer, length)) {
    return ChangeFailedStatus(sys::LastWinError(), STATUS_UNSUCCESSFUL);
  }
  if (appendGuard.owns_lock()) appendGuard.unlock();
  transient.Close();
  held.unlock();
  *bytesTransferred = length;
  return FillFileInfoOpen(ctx, fileInfo);
}

NTSTATUS VaultFsCore::SetFileSize(PVOID fileContext, UINT64 newSize, BOOLEAN setAllocationSize,
                                  FSP_FSCTL_FILE_INFO* fileInfo) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  if (ctx->fcb) {
    VaultRandomAccessFile& file = *ctx->fcb->file;
    // A larger allocation is not a larger file; a smaller one cuts the file.
    if (!setAllocationSize || newSize <= file.PlainSize()) {
      std::string err;
      uint32_t winErr = 0;
      if (!file.SetSize(newSize, err, &winErr)) return ChangeRefused(file, winErr, STATUS_DISK_FULL);
      ctx->fcb->NoteChange();
    }
    return FillFileInfoOpen(ctx, fileInfo);
  }
  std::shared_lock<std::shared_mutex> held;
  sys::File transient;
  sys::File* handle = UsePassthroughHandle(ctx, held, transient);
  if (handle == nullptr) return NoContentStatus(*ctx);
  const std::optional<uint64_t> size = handle->Size();
  if (!(setAllocationSize && size && *size < newSize)) {
    if (!handle->SetEndOfFile(newSize)) {
      return ChangeFailedStatus(sys::LastWinError(), STATUS_DISK_FULL);
    }
  }
  transient.Close();
  held.unlock();
  return FillFileInfoOpen(ctx, fileInfo);
}

}  // namespace tsn
