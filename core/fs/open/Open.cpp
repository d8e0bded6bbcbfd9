// Opening an existing entry and closing a context.
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"

namespace tsn {

// An open that does not ask for a file's content (to describe, rename or delete it) builds no
// file object and reads no header: it joins the record of an open of that file, or has none. A
// file whose content cannot be opened (a header that does not authenticate) opens that way as
// well. A rename of the entry that meets the open waits for its
// hand-out, or, when it came first, makes it look the path up again (ResolvePinned).
NTSTATUS VaultFsCore::Open(PWSTR fileName, UINT32 createOptions, UINT32 grantedAccess,
                           PVOID* fileContext, FSP_FSCTL_FILE_INFO* fileInfo) {
  PinnedResolution resolution(*this);
  if (const NTSTATUS status = resolution.Resolve(fileName); !NT_SUCCESS(status)) {
    if (!resolution.found.kindless) return status;
    return OpenKindlessShell(resolution.backingPath, createOptions, grantedAccess, status,
                             fileContext, fileInfo);
  }
  const std::u16string& backingPath = resolution.backingPath;
  const FinalEntry& found = resolution.found;
  OpenFileCtx* ctx = resolution.Context();
  std::optional<sys::EntryInfo> entry;
  if (!ctx->missing) entry = EntryOfContext(*ctx, backingPath, found);
  const bool contentWanted = (grantedAccess & kContentAccess) != 0;
  ctx->writable = (grantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;

  NTSTATUS status;
  if (!entry) {
    if (!IsFileShell(*ctx) || !sys::GetEntryInfo(ctx->shellPath)) return STATUS_OBJECT_NAME_NOT_FOUND;
    // A file shell with its record and no content file (a create or an unwrap cut short) is
    // the empty file it is: an open that wants its content makes the content file.
    status = contentWanted ? OpenBackingFile(ctx, true) : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) status = FillFileInfoOpen(ctx, fileInfo);
  } else if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ctx->isDirectory = true;
    FillEntryInfo(*entry, 0, fileInfo);
    status = STATUS_SUCCESS;
  } else if (contentWanted || passthrough) {
    status = OpenBackingFile(ctx, false);
    if (status == STATUS_ACCESS_DENIED && !contentWanted) status = STATUS_SUCCESS;
    if (NT_SUCCESS(status)) status = FillFileInfoOpen(ctx, fileInfo);
  } else {
    // Opened to be described, renamed or deleted: no file object and no header. An open that
    // has the file's content already is joined, so that every open of it shares one record.
    bool waited = false;
    const bool joined = OpenFiles().JoinOpen(ctx, &waited);
    status = FillFileInfoOpen(ctx, fileInfo, joined || waited ? nullptr : &*entry);
  }
  if (!NT_SUCCESS(status)) return status;  // the guard undoes the open as Close would
  *fileContext = resolution.Release();  // handed out before the pin goes
  return STATUS_SUCCESS;
}

void VaultFsCore::Close(PVOID fileContext) { CloseContext(static_cast<OpenFileCtx*>(fileContext)); }

}  // namespace tsn
