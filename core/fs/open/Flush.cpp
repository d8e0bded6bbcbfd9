// Writing open files back to the disk (one, or every one of the volume, or the names a folder
// holds) and setting the attributes and times of an entry.
#include <vector>

#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "core/names/NameCrypto.h"
#include "platform/EntryChange.h"
#include "platform/EntrySync.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// A long name's shell on the disk: its record (when it has one) and the shell folder, which
// holds the record and a file's content by name.
bool SyncShell(const std::u16string& shell) {
  const std::u16string meta = ShellLayout::MetaOf(shell);
  if (!sys::SyncEntry(meta) && sys::LastWinError() != sys::kErrFileNotFound) return false;
  return sys::SyncEntry(shell);
}

// The names a folder holds on the disk: the shells of the long names in it (their records and
// their folders) first, then the folder itself. `ownRecord`: the folder is a shell itself, whose
// record lies in it. False with the Windows error when one of them could not be synced.
bool SyncFolderNames(const std::u16string& folder, bool ownRecord, bool passthrough,
                     uint32_t& winErr) {
  if (!passthrough) {
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
    if (!listing) {
      winErr = sys::LastWinError();
      return false;
    }
    sys::FolderEntry entry;
    while (listing->Next(entry)) {
      if (entry.kind != sys::EntryKind::kFolder || !IsShortenedName(ToUtf8(entry.name))) continue;
      if (!SyncShell(sys::JoinPath(folder, entry.name))) {
        winErr = sys::LastWinError();
        // A shell removed or moved since the folder was read has no name here to keep.
        if (winErr != sys::kErrFileNotFound && winErr != sys::kErrPathNotFound) return false;
      }
    }
    if (sys::LastWinError() != sys::kErrSuccess) {
      winErr = sys::LastWinError();
      return false;
    }
    if (ownRecord && !sys::SyncEntry(ShellLayout::MetaOf(folder))) {
      winErr = sys::LastWinError();
      return false;
    }
  }
  if (!sys::SyncEntry(folder)) {
    winErr = sys::LastWinError();
    return false;
  }
  return true;
}

}  // namespace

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
  if (passthrough && !ctx->isDirectory) {
    std::shared_lock<std::shared_mutex> held;
    sys::File transient;
    sys::File* handle = UsePassthroughHandle(ctx, held, transient);
    if (handle != nullptr && !handle->Flush()) {
      return ChangeFailedStatus(sys::LastWinError(), STATUS_IO_DEVICE_ERROR);
    }
  }
  if (const NTSTATUS names = SyncNamesOf(ctx); !NT_SUCCESS(names)) return names;
  if (fileInfo == nullptr) return STATUS_SUCCESS;
  return FillFileInfoOpen(ctx, fileInfo);
}

// A file under a long name: its name is on the disk once its record, its shell folder and the
// folder entry that holds the shell are. A folder: the names it holds (SyncFolderNames). An
// entry deleted, removed or replaced meanwhile has no name left to keep.
NTSTATUS VaultFsCore::SyncNamesOf(OpenFileCtx* ctx) {
  EntryHold hold(*this);
  const ContextPaths paths = hold.PathsOf(ctx);
  const auto gone = [&] {
    MutexLock guard(OpenFiles().Lock());
    return ctx->replaced || (ctx->fcb && ctx->fcb->deleted);
  };
  if (paths.replaced) return STATUS_SUCCESS;
  uint32_t winErr = sys::kErrSuccess;
  bool synced = true;
  if (ctx->isDirectory) {
    synced = SyncFolderNames(paths.backingPath, paths.isShell, passthrough, winErr);
  } else if (paths.isShell) {
    synced = SyncShell(paths.shellPath) && sys::SyncEntry(sys::ParentPath(paths.shellPath));
    if (!synced) winErr = sys::LastWinError();
  }
  if (synced || gone()) return STATUS_SUCCESS;
  const bool missing = winErr == sys::kErrFileNotFound || winErr == sys::kErrPathNotFound;
  if (missing && !sys::GetEntryInfo(paths.isShell ? paths.shellPath : paths.backingPath)) {
    return STATUS_SUCCESS;
  }
  return ChangeFailedStatus(winErr, STATUS_IO_DEVICE_ERROR);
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
    // An open file's own handle reaches its entry without a look-up of the path; a folder, or
    // a file whose handle cannot take them, is set by the path.
    bool throughHandle = false;
    if (!ctx->isDirectory && ctx->fcb) {
      throughHandle = ctx->fcb->file->SetTimes(creationTime, lastAccessTime, lastWriteTime);
    } else if (!ctx->isDirectory && ctx->handle.IsOpen()) {
      throughHandle = ctx->handle.SetTimes(creationTime, lastAccessTime, lastWriteTime);
    }
    if (!throughHandle) {
      (void)sys::SetEntryTimes(path, ctx->isDirectory, creationTime, lastAccessTime, lastWriteTime);
    }
  }
  // The file object's handle, which wrote the file, would stamp its own time at its close.
  if (ctx->fcb && (lastAccessTime != 0 || lastWriteTime != 0)) ctx->fcb->file->PinTimes();
  if (ctx->isDirectory) return gone ? ReplacedInfo(ctx, fileInfo) : FillDirectoryInfo(path, fileInfo);
  return FillFileInfoOpen(ctx, fileInfo);
}

}  // namespace tsn
