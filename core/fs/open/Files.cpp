// Opening and closing content files through the open-file table: one record, one file object
// and one chunk cache per open content file.
#include <utility>

#include "core/format/DamageReport.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "core/fs/seams/Throw.h"
#include "platform/Directory.h"
#include "platform/EntryChange.h"
#include "platform/WinError.h"

namespace tsn {

NTSTATUS VaultFsCore::OpenBackingFile(OpenFileCtx* ctx, bool create) {
  if (passthrough) {
    // A handed-out context (Overwrite of an open without content) may be moved meanwhile.
    std::optional<sys::File> file =
        sys::File::Open(CurrentPath(ctx), sys::kAccessReadWrite, sys::kShareAll,
                        create ? sys::Disposition::kOpenAlways : sys::Disposition::kOpenExisting);
    if (!file) return ChangeFailedStatus(sys::LastWinError(), STATUS_ACCESS_DENIED);
    ctx->handle = std::move(*file);
    return STATUS_SUCCESS;
  }
  uint32_t winErr = 0;
  if (OpenFiles().Join(ctx, MasterKey(), create, winErr)) return STATUS_SUCCESS;
  // No system call failed: the file is there but its header cannot be read as one (damage, told
  // by the file object), an I/O error rather than a permission problem.
  if (winErr == sys::kErrSuccess) return STATUS_IO_DEVICE_ERROR;
  // A failed system call is told as what it was where that is not a permission problem: a
  // program that ran out of descriptors must not be told it may not read the file.
  return ChangeFailedStatus(winErr, STATUS_ACCESS_DENIED);
}

sys::File* VaultFsCore::UsePassthroughHandle(OpenFileCtx* ctx,
                                            std::shared_lock<std::shared_mutex>& held,
                                            sys::File& transient) {
  held = std::shared_lock<std::shared_mutex>(ctx->handleLock.lock);
  if (ctx->handle.IsOpen()) return &ctx->handle;
  if (!ctx->released || PathsOf(ctx).replaced) return nullptr;
  std::optional<sys::File> file = sys::File::Open(CurrentPath(ctx), sys::kAccessReadWrite,
                                                  sys::kShareAll, sys::Disposition::kOpenExisting);
  if (!file) return nullptr;
  transient = std::move(*file);
  return &transient;
}

// One context lets go of its record. The last one writes the file back and closes it outside
// fcbLock; until that is over the record stays in the table as closing, so that an open of the
// same path waits rather than build a second file object over the same backing file. The disk
// sync of what the close wrote is the syncer's, after the close has returned.
void VaultFsCore::ReleaseFcb(std::shared_ptr<FileFcb> fcb) {
  bool deleted = false;
  if (!OpenFiles().Leave(fcb, deleted)) return;
  // However the close ends, the record stops closing, so that no open of its path waits for it
  // forever; a close cut short by a throw still writes the file back and closes it first.
  struct EndClose {
    OpenFileTable& table;
    std::shared_ptr<FileFcb>& fcb;
    bool finished = false;
    ~EndClose() {
      if (!finished) {
        try {
          fcb->file->Close();
        } catch (...) {
        }
      }
      table.EndLastClose(std::move(fcb));
    }
  } endClose{OpenFiles(), fcb};
  ThrowPointHit(ThrowPoint::kLastClose);
  bool written = false;
  uint8_t version = 0;
  uint64_t plainSize = 0;
  std::string err;
  if (!deleted) {
    written = fcb->file->WriteBack(err);
    version = fcb->file->Version();
    plainSize = fcb->file->PlainSize();
  }
  // A deleted file's data need not reach the disk: its handle just closes.
  sys::File unsyncedHandle = fcb->file->CloseUnsynced();
  // The entry stays where the record's path says while the close uses it.
  EntryHold hold(*this);
  const std::u16string closedPath = deleted ? std::u16string() : hold.RecordPath(*fcb);
  // The program that closed it may have been told at its own close, or not at all (a file
  // mapped into memory, a program gone): the user is told here, by the file's path.
  if (!deleted && !written) ReportCloseWriteBackFailure(closedPath, err);
  if (written) {
    // The backing file's times moved with the write-back: the last change is its last write.
    // Set through the file's own handle where it is still open: by path, a folder on the way
    // replaced meanwhile would lead elsewhere.
    if (const uint64_t changed = fcb->changeTime.load()) {
      if (unsyncedHandle.IsOpen()) {
        (void)unsyncedHandle.SetTimes(0, 0, changed);
      } else {
        (void)sys::SetEntryTimes(closedPath, false, 0, 0, changed);
      }
    }
  }
  // The syncer closes the handle later: the times the file has now (or gets from the volume
  // meanwhile) stay. The file as its handle shows it then is what its size is remembered with.
  std::optional<sys::EntryInfo> closedEntry;
  if (!deleted && unsyncedHandle.IsOpen()) {
    (void)unsyncedHandle.PinTimes();
    if (written) closedEntry = unsyncedHandle.Info();
    syncer.Add(closedPath, std::move(unsyncedHandle));
  }
  if (written) {
    // While the record is still closing, so that no new file object writes meanwhile.
    sizeMemo.RememberClosedSize(closedPath, version, plainSize,
                                closedEntry ? &*closedEntry : nullptr);
  }
  std::u16string shellToRemove;
  {
    MutexLock guard(OpenFiles().Lock());
    shellToRemove = fcb->shellToRemove;
  }
  if (!shellToRemove.empty()) {
    // The content file of a deleted record stays in its folder until its handle is closed.
    unsyncedHandle.Close();
    const std::vector<FolderNameIndex::Change> change = translator.BeginEntryChanges({shellToRemove});
    sys::RemoveFolder(shellToRemove);
  }
  endClose.finished = true;
}

void VaultFsCore::FcbRekey(OpenFileCtx* ctx) {
  if (!ctx->fcb) return;
  MutexLock guard(OpenFiles().Lock());
  FcbRekeyLocked(ctx);
}

void VaultFsCore::FcbRekeyLocked(OpenFileCtx* ctx) { OpenFiles().RekeyLocked(ctx); }

void VaultFsCore::FcbMarkDeletedByPath(const std::u16string& backingPath) {
  {
    MutexLock guard(OpenFiles().Lock());
    FcbMarkDeletedByPathLocked(backingPath);
  }
  OpenFiles().NotifyClosed();
}

void VaultFsCore::FcbMarkDeletedByPathLocked(const std::u16string& backingPath) {
  OpenFiles().MarkDeletedByPathLocked(backingPath);
}

void VaultFsCore::FcbRekeyTreeLocked(const std::u16string& oldFolder,
                                     const std::u16string& newFolder) {
  OpenFiles().RekeyTreeLocked(oldFolder, newFolder);
}

}  // namespace tsn
