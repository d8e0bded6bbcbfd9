// Making new entries (long names in shells first) and emptying an existing file.
#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsContext.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsEntryHold.h"
#include "core/fs/seams/Step.h"
#include "core/fs/shells/Layout.h"
#include "core/fs/shells/Lost.h"
#include "platform/EntryChange.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// A folder that holds nothing, or that vanished so that listing it finds no file.
bool IsEmptyFolder(const std::u16string& folder) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
  if (!listing) return sys::LastWinError() == sys::kErrFileNotFound;
  sys::FolderEntry entry;
  return !listing->Next(entry);
}

// Makes the shell folder of a long name with its meta file (a file's content file comes after:
// a crash in between leaves an empty file, or a folder that is no entry); an existing empty
// folder of that name is taken over. `error` gets the Windows error of a failure. The record is
// not synced here: nothing of the entry is on the disk yet, and an fsync of the entry or of its
// folder syncs it (open/Flush.cpp), so that creates do not wait for the disk.
bool MakeShell(const std::u16string& shell, char kind, const std::vector<uint8_t>& blob,
               uint32_t& error) {
  error = sys::kErrSuccess;
  StepSeamHit("create-shell");
  if (!sys::CreateFolder(shell)) {
    error = sys::LastWinError();
    if (error != sys::kErrAlreadyExists && error != sys::kErrFileExists) return false;
    if (!IsEmptyFolder(shell)) return false;
    error = sys::kErrSuccess;
  }
  StepSeamHit("create-meta");
  if (!VaultFsCore::WriteShortMeta(shell, kind, blob, &error, /*syncFirst=*/false)) {
    sys::RemoveFolder(shell);
    return false;
  }
  return true;
}

}  // namespace

NTSTATUS VaultFsCore::Create(PWSTR fileName, UINT32 createOptions, UINT32, UINT32,
                             PSECURITY_DESCRIPTOR, UINT64, PVOID* fileContext,
                             FSP_FSCTL_FILE_INFO* fileInfo) {
  // As in Open: the entry to be made (or the folder it goes into) is left in place from the
  // resolution on until the hand-out.
  PinnedResolution resolution(*this);
  if (const NTSTATUS status = resolution.Resolve(fileName); !NT_SUCCESS(status)) return status;
  const std::u16string& backingPath = resolution.backingPath;
  const FinalEntry& found = resolution.found;
  OpenFileCtx* ctx = resolution.Context();
  ctx->writable = true;
  // A file shell without its content file is an existing (empty) file as well. An
  // empty folder of a shell's name, or one holding no record and no content (a shell whose
  // making was cut short), is no entry: it is taken over below.
  const bool leftoverShell = ctx->missing && ClearHollowShell(ctx->backingPath);
  if ((EntryOfContext(*ctx, backingPath, found) && !leftoverShell) ||
      (IsFileShell(*ctx) && sys::GetEntryInfo(ctx->shellPath))) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  ctx->missing = false;
  const bool directory = (createOptions & FILE_DIRECTORY_FILE) != 0;
  std::vector<FolderNameIndex::Change> change = translator.BeginEntryChanges({backingPath});

  bool madeShell = false;
  if (!passthrough && IsShortenedName(ToUtf8(sys::LastPathSegment(backingPath)))) {
    const NameMapping mapping = translator.MapSegment(sys::LastPathSegment(fileName));
    if (mapping.diskName.empty()) return STATUS_CANNOT_MAKE;
    uint32_t error = sys::kErrSuccess;
    if (!MakeShell(backingPath, ShellLayout::KindOf(directory), mapping.blob, error)) {
      return ChangeFailedStatus(error, STATUS_CANNOT_MAKE);
    }
    madeShell = true;
    ctx->isShell = true;
    ctx->shellPath = backingPath;
    ctx->backingPath = directory ? backingPath : ShellLayout::ContentOf(backingPath);
  }

  NTSTATUS status;
  if (directory) {
    if (!madeShell && !sys::CreateFolder(ctx->backingPath)) {
      return ChangeFailedStatus(sys::LastWinError(), STATUS_CANNOT_MAKE);
    }
    ctx->isDirectory = true;
    status = FillDirectoryInfo(ctx->backingPath, fileInfo);
  } else {
    if (madeShell) StepSeamHit("create-content");
    status = OpenBackingFile(ctx, true);
    if (!NT_SUCCESS(status)) {
      // A shell made here goes again rather than stay behind as an unopenable file.
      if (madeShell && !sys::GetEntryInfo(ctx->backingPath)) {
        sys::RemoveFile(ShellLayout::MetaOf(ctx->shellPath));
        sys::RemoveFolder(ctx->shellPath);
      }
      return status;
    }
    status = FillFileInfoOpen(ctx, fileInfo);
  }
  if (!NT_SUCCESS(status)) return status;  // what was made stays on disk
  // The name index takes the new entry under the name it was made with, without reading it back.
  if (!madeShell && !change.empty()) change.front().Made(ExtPath(backingPath), sys::LastPathSegment(fileName));
  *fileContext = resolution.Release();
  return STATUS_SUCCESS;
}

NTSTATUS VaultFsCore::Overwrite(PVOID fileContext, UINT32 attributes, BOOLEAN replaceAttributes,
                                UINT64, FSP_FSCTL_FILE_INFO* fileInfo) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  // The entry stays where its path says while the file object is opened and its attributes set.
  EntryHold hold(*this);
  bool gone = false;
  const std::u16string path = hold.Path(ctx, &gone);
  // A rename replaced the entry since it was opened: its path names what replaced it.
  if (gone && ctx->replaced) return STATUS_FILE_DELETED;
  // An open that asked for no content gets the file object it needs for that now; a file shell
  // without its content file gets that file.
  if (!ctx->fcb && !ctx->handle.IsOpen() && !ctx->isDirectory) {
    const bool create = !passthrough && IsFileShell(*ctx);
    if (const NTSTATUS status = OpenBackingFile(ctx, create); !NT_SUCCESS(status)) return status;
  }
  if (attributes != 0 && !gone) {
    if (!replaceAttributes) {
      const std::optional<sys::EntryInfo> entry = sys::GetEntryInfo(path);
      if (entry) attributes |= entry->attributes;
    }
    sys::SetEntryAttributes(path, attributes);
  }
  return SetFileSize(fileContext, 0, 0, fileInfo);
}

}  // namespace tsn
