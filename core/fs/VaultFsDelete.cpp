// Deleting entries: whether a folder may go, and the removal from the backing folder when the
// last handle of an entry marked for deletion is cleaned up.
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "core/fs/VaultFsShellLayout.h"
#include "platform/Path.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

bool RemovedOrGone(bool removed) {
  if (removed) return true;
  const uint32_t error = sys::LastWinError();
  return error == sys::kErrFileNotFound || error == sys::kErrPathNotFound;
}

// Removes a folder shell: its meta file, then the folder. When the folder cannot go (something
// was put into it meanwhile) the meta file comes back, so that what it holds stays reachable.
void RemoveFolderShell(const std::u16string& shell) {
  char kind = 0;
  std::vector<uint8_t> blob;
  const bool haveMeta = VaultFsCore::ReadShortMeta(shell, kind, blob);
  sys::RemoveFile(ShellLayout::MetaOf(shell));
  if (!sys::RemoveFolder(shell) && haveMeta && sys::GetEntryInfo(shell)) {
    VaultFsCore::WriteShortMeta(shell, kind, blob);
  }
}

}  // namespace

NTSTATUS VaultFsCore::CanDelete(PVOID fileContext, PWSTR) {
  const auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  if (!ctx->isDirectory) return STATUS_SUCCESS;
  EntryHold hold(*this);
  const ContextPaths paths = hold.PathsOf(ctx);
  std::optional<sys::FolderListing> listing =
      sys::FolderListing::Open(paths.isShell ? paths.shellPath : paths.backingPath);
  if (!listing) return STATUS_SUCCESS;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (paths.isShell && ShellLayout::IsMetaName(entry.name)) continue;
    return STATUS_DIRECTORY_NOT_EMPTY;
  }
  return STATUS_SUCCESS;
}

// Failures are not reported (the driver expects no result), but they never lose data: a file
// whose backing file could not be deleted keeps its record and is written back at its last
// close, and the caller sees it still there.
void VaultFsCore::Cleanup(PVOID fileContext, PWSTR, ULONG flags) {
  if ((flags & FspCleanupDelete) == 0) return;
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  ctx->handle.Close();
  // The entry stays where its paths say until it is removed, its shell folder and all.
  EntryHold hold(*this);
  const ContextPaths paths = hold.PathsOf(ctx);
  const std::u16string& entry = paths.isShell ? paths.shellPath : paths.backingPath;
  std::vector<FolderNameIndex::Change> change = translator.BeginEntryChanges({entry});
  if (ctx->isDirectory) {
    WaitForSyncs();
    if (paths.isShell) {
      RemoveFolderShell(paths.shellPath);
    } else {
      sys::RemoveFolder(paths.backingPath);
    }
    ForgetFolderTree(entry);
    return;
  }

  // The file's record: the context's own, or one opened elsewhere since this context was
  // opened without its content.
  std::shared_ptr<FileFcb> fcb;
  std::u16string content;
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
    if (!RemovedOrGone(sys::RemoveFile(content))) return;
    fcb = ctx->fcb ? ctx->fcb : OpenFiles().FindLocked(content);
    if (fcb != nullptr) {
      OpenFiles().MarkDeletedLocked(*fcb);
      // Until its last close has begun, that close still reads what it has to remove.
      recordOpen = fcb->openCount > 0;
    }
  }
  OpenFiles().NotifyClosed();
  // A closed file's handle may still wait for its disk sync, which a deleted file needs no more.
  syncer.Forget(content);

  const std::u16string shell = passthrough ? std::u16string() : ShellLayout::ShellOfContent(content);
  // The entry as it was found under the lock, should a rename have moved it meanwhile.
  for (FolderNameIndex::Change& folder : change) folder.Touch(shell.empty() ? content : shell);
  if (shell.empty()) return;
  sys::RemoveFile(ShellLayout::MetaOf(shell));
  // While the content file is still held open its removal may only be pending (Windows): the
  // last close removes the folder then.
  if (!sys::RemoveFolder(shell) && recordOpen) {
    MutexLock guard(OpenFiles().Lock());
    if (fcb->openCount > 0) fcb->shellToRemove = shell;
  }
}

}  // namespace tsn
