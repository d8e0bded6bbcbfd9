// Opening an existing entry and closing a context.
#include "core/VaultFsCore.h"

namespace tsn {
namespace {

// Closes a context on every way out of an opening operation that does not hand it out.
class ContextGuard {
 public:
  ContextGuard(VaultFsCore& fileSystem, OpenFileCtx* ctx) : fileSystem_(fileSystem), ctx_(ctx) {}
  ~ContextGuard() {
    if (ctx_ != nullptr) fileSystem_.CloseContext(ctx_);
  }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

  OpenFileCtx* Get() const { return ctx_; }
  OpenFileCtx* Release() {
    OpenFileCtx* ctx = ctx_;
    ctx_ = nullptr;
    return ctx;
  }

 private:
  VaultFsCore& fileSystem_;
  OpenFileCtx* ctx_;
};

}  // namespace

NTSTATUS VaultFsCore::Open(PWSTR fileName, UINT32, UINT32, PVOID* fileContext,
                           FSP_FSCTL_FILE_INFO* fileInfo) {
  const std::u16string backingPath = TranslateCI(fileName);
  if (backingPath.empty()) return STATUS_OBJECT_NAME_INVALID;
  ContextGuard guard(*this, NewContext());
  OpenFileCtx* ctx = guard.Get();
  ResolveFinal(backingPath, ctx);
  std::optional<sys::EntryInfo> entry;
  if (!ctx->missing) entry = sys::GetEntryInfo(ctx->backingPath);
  if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;

  NTSTATUS status;
  if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ctx->isDirectory = true;
    status = FillDirectoryInfo(ctx->backingPath, fileInfo);
  } else {
    status = OpenBackingFile(ctx, false);
    if (NT_SUCCESS(status)) status = FillFileInfoOpen(ctx, fileInfo);
  }
  if (!NT_SUCCESS(status)) return status;  // the guard undoes the open as Close would
  *fileContext = guard.Release();
  return STATUS_SUCCESS;
}

void VaultFsCore::Close(PVOID fileContext) { CloseContext(static_cast<OpenFileCtx*>(fileContext)); }

}  // namespace tsn
