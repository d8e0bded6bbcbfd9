// Writing open files back to the disk (one, or every one of the volume) and setting the
// attributes and times of an entry.
#include <vector>

#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "platform/EntryChange.h"

namespace tsn {

NTSTATUS VaultFsCore::Flush(PVOID fileContext, FSP_FSCTL_FILE_INFO* fileInfo) {
  uint32_t syncErr = 0;
  if (fileContext == nullptr) {
    // The volume: every open file in table order, written back outside fcbLock. A record whose
    // last close is under way is that close's to write back.
    for (const std::shared_ptr<FileFcb>& fcb : OpenFiles().Snapshot()) {
      std::string err;
      (void)fcb->file->Flush(err);
    }
    if (!syncer.Settle(nullptr, syncErr)) {
      return ChangeFailedStatus(syncErr, STATUS_IO_DEVICE_ERROR);
    }
    return STATUS_SUCCESS;
  }

  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  if (ctx->fcb) {
    std::string err;
    uint32_t winErr = 0;
    if (!ctx->fcb->file->Flush(err, &winErr)) {
      return ChangeFailedStatus(winErr, STATUS_IO_DEVICE_ERROR);
    }
    // What earlier closes of this file wrote, still on its way to the disk.
    const std::u16string path = CurrentPath(ctx);
    if (!syncer.Settle(&path, syncErr)) {
      return ChangeFailedStatus(syncErr, STATUS_IO_DEVICE_ERROR);
    }
  }
  if (ctx->handle.IsOpen()) (void)ctx->handle.Flush();
  if (fileInfo == nullptr) return STATUS_SUCCESS;
  return FillFileInfoOpen(ctx, fileInfo);
}

NTSTATUS VaultFsCore::WriteBackOpen(PVOID fileContext) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  if (!ctx->fcb) return STATUS_SUCCESS;  // passthrough writes reach the backing file at once
  std::string err;
  uint32_t winErr = 0;
  if (!ctx->fcb->file->WriteBack(err, &winErr)) {
    return ChangeFailedStatus(winErr, STATUS_IO_DEVICE_ERROR);
  }
  return STATUS_SUCCESS;
}

NTSTATUS VaultFsCore::SetBasicInfo(PVOID fileContext, UINT32 attributes, UINT64 creationTime,
                                   UINT64 lastAccessTime, UINT64 lastWriteTime, UINT64,
                                   FSP_FSCTL_FILE_INFO* fileInfo) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  // What the cache holds reaches the backing file first (the disk sync is the last close's):
  // a later write-back of data written before this call would otherwise move the times set here.
  if (ctx->fcb && (lastAccessTime != 0 || lastWriteTime != 0 || creationTime != 0)) {
    std::string err;
    (void)ctx->fcb->file->WriteBack(err);
    if (lastWriteTime != 0) ctx->fcb->changeTime.store(0);  // the time set here is the last write
  }
  // The entry stays where the path says until the times are set; a file whose record was
  // deleted or replaced, or whose entry a rename replaced, has no entry of its own any more, and
  // its old path may name another: its times are taken and change nothing.
  EntryHold hold(*this);
  bool gone = false;
  const std::u16string path = hold.Path(ctx, &gone);
  if (!gone) {
    if (attributes != 0 && attributes != INVALID_FILE_ATTRIBUTES) {
      (void)sys::SetEntryAttributes(path, attributes);
    }
    (void)sys::SetEntryTimes(path, ctx->isDirectory, creationTime, lastAccessTime, lastWriteTime);
  }
  // The file object's handle, which wrote the file, would stamp its own time at its close.
  if (ctx->fcb && (lastAccessTime != 0 || lastWriteTime != 0)) ctx->fcb->file->PinTimes();
  if (ctx->isDirectory) return gone ? ReplacedInfo(ctx, fileInfo) : FillDirectoryInfo(path, fileInfo);
  return FillFileInfoOpen(ctx, fileInfo);
}

}  // namespace tsn
