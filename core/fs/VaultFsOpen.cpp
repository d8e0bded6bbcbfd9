// Opening an existing entry and closing a context.
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"

namespace tsn {

// A file whose content cannot be opened (a header that does not authenticate, a shell without
// its content file) still opens for whoever does not ask for its content, so that it can be
// described, renamed and deleted; such a context has no file object and no handle.
NTSTATUS VaultFsCore::Open(PWSTR fileName, UINT32, UINT32 grantedAccess, PVOID* fileContext,
                           FSP_FSCTL_FILE_INFO* fileInfo) {
  std::u16string backingPath;
  if (const NTSTATUS refused = Translate(fileName, backingPath); !NT_SUCCESS(refused)) return refused;
  ContextGuard guard(*this, NewContext());
  OpenFileCtx* ctx = guard.Get();
  ResolveFinal(backingPath, ctx);
  std::optional<sys::EntryInfo> entry;
  if (!ctx->missing) entry = sys::GetEntryInfo(ctx->backingPath);
  const bool contentWanted = (grantedAccess & kContentAccess) != 0;

  NTSTATUS status;
  if (!entry) {
    if (!IsFileShell(*ctx) || !sys::GetEntryInfo(ctx->shellPath)) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (contentWanted) return STATUS_ACCESS_DENIED;
    status = FillFileInfoOpen(ctx, fileInfo);
  } else if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ctx->isDirectory = true;
    status = FillDirectoryInfo(ctx->backingPath, fileInfo);
  } else {
    status = OpenBackingFile(ctx, false);
    if (status == STATUS_ACCESS_DENIED && !contentWanted) status = STATUS_SUCCESS;
    if (NT_SUCCESS(status)) status = FillFileInfoOpen(ctx, fileInfo);
  }
  if (!NT_SUCCESS(status)) return status;  // the guard undoes the open as Close would
  *fileContext = guard.Release();
  return STATUS_SUCCESS;
}

void VaultFsCore::Close(PVOID fileContext) { CloseContext(static_cast<OpenFileCtx*>(fileContext)); }

}  // namespace tsn
