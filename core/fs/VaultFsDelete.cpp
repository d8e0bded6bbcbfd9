// Deleting entries: whether a folder may go, and the removal from the backing folder when the
// last handle of an entry marked for deletion is cleaned up.
#include <utility>

#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "core/fs/VaultFsShellLayout.h"
#include "core/fs/VaultFsStepSeam.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// The most of a kindless shell's record kept while the shell goes (a record is at most 4096
// bytes; one longer is no record).
constexpr size_t kMaxKeptRecord = 4096;

// A removal that went, or found the file, or the folder it was in, gone already: nothing is left
// to remove.
bool RemovedOrGone(bool removed) {
  if (removed) return true;
  const uint32_t error = sys::LastWinError();
  return error == sys::kErrFileNotFound || error == sys::kErrPathNotFound;
}

// Removes a long-name shell whose kind cannot be told: its meta file (and one being written),
// then the folder. It holds nothing else (nothing can be written into it by name); should
// something have come into it meanwhile, the meta file comes back as it was. Whether it went.
bool RemoveKindlessShell(const std::u16string& shell) {
  const std::u16string meta = ShellLayout::MetaOf(shell);
  std::string record;
  if (std::optional<sys::File> file =
          sys::File::Open(meta, sys::kAccessRead, sys::kShareAll, sys::Disposition::kOpenExisting)) {
    record.resize(kMaxKeptRecord);
    size_t got = 0;
    if (!file->ReadAt(0, record.data(), record.size(), &got)) got = 0;
    record.resize(got);
  }
  sys::RemoveFile(ShellLayout::TempMetaOf(shell));
  StepSeamHit("remove-meta");
  sys::RemoveFile(meta);
  StepSeamHit("remove-shell");
  if (sys::RemoveFolder(shell)) return true;
  if (!sys::GetEntryInfo(shell) || record.empty()) return false;
  if (std::optional<sys::File> file =
          sys::File::Open(meta, sys::kAccessReadWrite, sys::kShareAll, sys::Disposition::kCreateNew)) {
    (void)file->WriteAt(0, record.data(), record.size());
  }
  return false;
}

// Removes a folder shell: its meta file, then the folder. When the folder cannot go (something
// was put into it meanwhile) the meta file comes back, so that what it holds stays reachable.
// Whether it went.
bool RemoveFolderShell(const std::u16string& shell) {
  char kind = 0;
  std::vector<uint8_t> blob;
  const bool haveMeta = VaultFsCore::ReadShortMeta(shell, kind, blob);
  sys::RemoveFile(ShellLayout::TempMetaOf(shell));
  StepSeamHit("remove-meta");
  sys::RemoveFile(ShellLayout::MetaOf(shell));
  StepSeamHit("remove-shell");
  if (sys::RemoveFolder(shell)) return true;
  if (haveMeta && sys::GetEntryInfo(shell)) VaultFsCore::WriteShortMeta(shell, kind, blob);
  return false;
}

}  // namespace

NTSTATUS VaultFsCore::OpenKindlessShell(const std::u16string& shell, UINT32 createOptions,
                                        UINT32 grantedAccess, NTSTATUS refused,
                                        PVOID* fileContext, FSP_FSCTL_FILE_INFO* fileInfo) {
  if ((grantedAccess & FILE_DELETE_ACCESS) == 0 || (grantedAccess & kContentAccess) != 0) {
    return refused;
  }
  const std::optional<sys::EntryInfo> entry = sys::GetEntryInfo(shell);
  if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
  if ((createOptions & FILE_DIRECTORY_FILE) != 0) return STATUS_NOT_A_DIRECTORY;
  ContextGuard guard(*this, NewContext());
  OpenFileCtx* ctx = guard.Get();
  ctx->missing = true;  // its record does not tell what it is: it is neither read nor changed
  ctx->isShell = true;
  ctx->shellPath = shell;
  ctx->backingPath = ShellLayout::ContentOf(shell);
  FillEntryInfo(ContentlessFile(*entry), 0, fileInfo);
  *fileContext = guard.Release();
  return STATUS_SUCCESS;
}

NTSTATUS VaultFsCore::CanDelete(PVOID fileContext, PWSTR) {
  const auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  if (ctx->missing) {
    // A kindless shell goes only while it holds nothing but its record.
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(PathsOf(ctx).shellPath);
    if (!listing) return STATUS_IO_DEVICE_ERROR;
    sys::FolderEntry entry;
    while (listing->Next(entry)) {
      if (!ShellLayout::IsMetaName(entry.name) && !ShellLayout::IsTempMetaName(entry.name)) {
        return STATUS_IO_DEVICE_ERROR;
      }
    }
    return STATUS_SUCCESS;
  }
  if (!ctx->isDirectory) return STATUS_SUCCESS;
  EntryHold hold(*this);
  const ContextPaths paths = hold.PathsOf(ctx);
  if (paths.replaced) return STATUS_SUCCESS;  // it was empty: its path names what replaced it
  // What a crash left there is no entry of it, and goes now.
  return ClearLeftovers(paths.isShell ? paths.shellPath : paths.backingPath, paths.isShell)
             ? STATUS_SUCCESS
             : STATUS_DIRECTORY_NOT_EMPTY;
}

bool VaultFsCore::RemovedWhole(PVOID fileContext) const {
  return static_cast<const OpenFileCtx*>(fileContext)->removedWhole;
}

// Failures are not reported (the driver expects no result), but they never lose data: a file
// whose backing file could not be deleted keeps its record and is written back at its last
// close, and the caller sees it still there. A removal that went whole marks the context
// (RemovedWhole).
void VaultFsCore::Cleanup(PVOID fileContext, PWSTR, ULONG flags) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  {
    // Every handle of the file is closed: a passthrough file's own handle goes too, so that a
    // rename may replace the file before the driver's Close (no platform needs it open).
    // A deleted one is never opened again by its path, which may name another file by then.
    std::unique_lock<std::shared_mutex> handle(ctx->handleLock.lock);
    const bool deleting = (flags & FspCleanupDelete) != 0;
    ctx->released = !deleting && (ctx->released || ctx->handle.IsOpen());
    ctx->handle.Close();
  }
  if ((flags & FspCleanupDelete) == 0) return;
  // The entry stays where its paths say until it is removed, its shell folder and all.
  EntryHold hold(*this);
  const ContextPaths paths = hold.PathsOf(ctx);
  // A rename replaced the entry, which is gone with it: what its paths name now stays.
  if (paths.replaced) return;
  const std::u16string& entry = paths.isShell ? paths.shellPath : paths.backingPath;
  std::vector<FolderNameIndex::Change> change = translator.BeginEntryChanges({entry});
  if (ctx->missing) {
    ctx->removedWhole = RemoveKindlessShell(paths.shellPath);
    return;
  }
  if (ctx->isDirectory) {
    WaitForSyncs();
    ClearLeftovers(entry, paths.isShell);
    if (paths.isShell) {
      ctx->removedWhole = RemoveFolderShell(paths.shellPath);
    } else {
      if (!passthrough) {
        sys::RemoveFile(ShellLayout::MetaOf(paths.backingPath));
        sys::RemoveFile(ShellLayout::TempMetaOf(paths.backingPath));
      }
      ctx->removedWhole = sys::RemoveFolder(paths.backingPath);
    }
    ForgetFolderTree(entry);
    return;
  }

  // The file's record: the context's own, or one opened elsewhere since this context was
  // opened without its content.
  std::shared_ptr<FileFcb> fcb;
  std::u16string content;
  sys::File held;  // keeps the deleted file's blocks for removedFiles to let go
  bool recordOpen = false;
  {
    // The backing file goes and the record leaves the table in one step, so that no open of
    // the path can join a record whose file is gone, nor build a second one while it is there.
    MutexLock guard(OpenFiles().Lock());
    if (ctx->fcb) {
      if (ctx->fcb->deleted) return;  // deleted or replaced already: its path names another file now
      content = ctx->fcb->path;
    } else {
      content = ctx->backingPath;
    }
    if (!passthrough) StepSeamHit("remove-content");
    if (!RemovedOrGone(sys::RemoveFileHeld(content, held))) return;
    fcb = ctx->fcb ? ctx->fcb : OpenFiles().FindLocked(content);
    if (fcb != nullptr) {
      OpenFiles().MarkDeletedLocked(*fcb);
      // Until its last close has begun, that close still reads what it has to remove.
      recordOpen = fcb->openCount > 0;
    }
  }
  OpenFiles().NotifyClosed();
  removedFiles.Add(std::move(held));
  // A closed file's handle may still wait for its disk sync, which a deleted file needs no more.
  syncer.Forget(content);
  if (!passthrough) sizeMemo.Forget(content);

  const std::u16string shell = passthrough ? std::u16string() : ShellLayout::ShellOfContent(content);
  // The entry as it was found under the lock, should a rename have moved it meanwhile.
  for (FolderNameIndex::Change& folder : change) folder.Touch(shell.empty() ? content : shell);
  if (shell.empty()) {
    ctx->removedWhole = true;
    return;
  }
  sys::RemoveFile(ShellLayout::TempMetaOf(shell));
  StepSeamHit("remove-meta");
  sys::RemoveFile(ShellLayout::MetaOf(shell));
  StepSeamHit("remove-shell");
  ctx->removedWhole = sys::RemoveFolder(shell);
  // While the content file is still held open its removal may only be pending (Windows): the
  // last close removes the folder then.
  if (!ctx->removedWhole && recordOpen) {
    MutexLock guard(OpenFiles().Lock());
    if (fcb->openCount > 0) fcb->shellToRemove = shell;
  }
}

}  // namespace tsn
