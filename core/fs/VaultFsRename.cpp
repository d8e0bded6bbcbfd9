// The rename of the mounted drive: preparation, the choice of the move, and the open-file table
// brought up to date in the same step as the move.
#include "core/fs/VaultFsRename.h"

#include "core/fs/VaultFsThrowSeam.h"
#include "core/names/NameCrypto.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {

void RenameFaults::Reset() {
  for (sys::FaultCountdown& step : steps) step.Arm(0);
}

RenameFaults& RenameFaultHooks() {
  static RenameFaults faults;
  return faults;
}

NTSTATUS VaultFsCore::Rename(PVOID fileContext, PWSTR, PWSTR newFileName, BOOLEAN replaceIfExists) {
  RenameOperation rename(*this, *static_cast<OpenFileCtx*>(fileContext), replaceIfExists != 0);
  return rename.Run(newFileName);
}

RenameOperation::RenameOperation(VaultFsCore& fileSystem, OpenFileCtx& ctx, bool replaceIfExists)
    : fs_(fileSystem), ctx_(ctx), flags_(replaceIfExists ? uint32_t{sys::kMoveReplaceExisting} : uint32_t{0}) {}

NTSTATUS RenameOperation::Run(const std::u16string& newFileName) {
  std::u16string newBacking;
  if (const NTSTATUS refused = fs_.Translate(newFileName, newBacking); !NT_SUCCESS(refused)) {
    return refused;
  }
  {
    MutexLock guard(fs_.OpenFiles().Lock());
    oldBacking_ = ctx_.backingPath;
    oldShell_ = ctx_.shellPath;
    wasShell_ = ctx_.isShell;
    isDirectory_ = ctx_.isDirectory;
  }
  if (isDirectory_) fs_.WaitForSyncs();

  if (fs_.Translator().Passthrough()) {
    target_ = newBacking;
    MutexLock guard(fs_.OpenFiles().Lock());
    const NTSTATUS status = MovePlain();
    if (NT_SUCCESS(status)) UpdateTable();
    if (NT_SUCCESS(status) && isDirectory_) {
      fs_.ForgetFolderTree(oldBacking_);
      fs_.ForgetFolderTree(newBacking);
    }
    return status;
  }

  const NameMapping mapping = fs_.Translator().MapSegment(sys::LastPathSegment(newFileName));
  if (mapping.diskName.empty()) return STATUS_UNSUCCESSFUL;  // the root, or the cipher failed
  const std::u16string newName = ToUtf16(mapping.diskName);
  shortened_ = IsShortenedName(mapping.diskName);
  nameBytes_ = mapping.blob;
  target_ = sys::JoinPath(sys::ParentPath(newBacking), newName);

  const std::u16string& self = wasShell_ ? oldShell_ : oldBacking_;
  // Every entry the rename may make, move, set aside or remove in the folders it leaves and
  // enters; they end after the lock is released.
  const std::vector<FolderNameIndex::Change> changes = fs_.Translator().BeginEntryChanges({self, target_, newBacking});
  MutexLock guard(fs_.OpenFiles().Lock());
  // A target set aside goes back however the rename ends before its move, a throw included;
  // once the entry has moved, it goes.
  struct ReplacedGuard {
    RenameOperation& rename;
    bool moved = false;
    bool settled = false;
    ~ReplacedGuard() {
      if (settled) return;
      try {
        if (moved) {
          rename.DeleteReplaced();
        } else {
          rename.RestoreReplaced();
        }
      } catch (...) {
      }
    }
  } replacedGuard{*this};
  if (sys::LastPathSegment(newBacking) != newName) {
    // The new path reached an existing entry under another letter case: the entry itself (a
    // change of case only), or another one that may be replaced only when the caller agrees.
    if (newBacking != self) {
      if (flags_ == 0) return STATUS_OBJECT_NAME_COLLISION;
      const NTSTATUS status = ReplaceTarget(newBacking);
      if (!NT_SUCCESS(status)) return status;
    }
  } else if (flags_ != 0 && shortened_ && newBacking != self && IsShellAt(newBacking)) {
    // A shell under exactly the new name would make the move fail, as no move replaces a
    // folder; it gives way by the same rules as one under another letter case.
    const NTSTATUS status = ReplaceTarget(newBacking);
    if (!NT_SUCCESS(status)) return status;
  }
  ThrowPointHit(ThrowPoint::kRenameMove);
  const NTSTATUS status = MoveEncrypted();
  if (!NT_SUCCESS(status)) return status;  // the target goes back
  replacedGuard.moved = true;
  ThrowPointHit(ThrowPoint::kRenameTable);
  UpdateTable();
  replacedGuard.settled = true;
  guard.Unlock();
  DeleteReplaced();
  if (isDirectory_) {
    fs_.ForgetFolderTree(self);
    fs_.ForgetFolderTree(target_);
    fs_.ForgetFolderTree(newBacking);
  }
  return STATUS_SUCCESS;
}

bool RenameOperation::IsShellAt(const std::u16string& path) {
  OpenFileCtx existing;
  fs_.ResolveFinal(path, &existing);
  return existing.isShell;
}

NTSTATUS RenameOperation::MoveEncrypted() {
  if (!wasShell_) {
    if (!shortened_) return MovePlain();
    return isDirectory_ ? WrapFolder() : WrapFile();
  }
  if (shortened_) return MoveShell();
  return isDirectory_ ? UnwrapFolder() : UnwrapFile();
}

// The context takes its new paths, and so does every other handed-out context of the entry or
// below it; a record the move replaced leaves the table; the moved file's record (the context's
// own, or one opened elsewhere when the context was opened without its content), or for a folder
// every record below it, moves to its new key.
void RenameOperation::UpdateTable() {
  const std::shared_ptr<FileFcb> own =
      ctx_.fcb || isDirectory_ ? ctx_.fcb : fs_.OpenFiles().FindLocked(oldBacking_);
  ctx_.backingPath = newBacking_;
  ctx_.shellPath = newShell_;
  ctx_.isShell = !newShell_.empty();
  fs_.MoveContextsLocked(ctx_, oldBacking_, wasShell_ ? oldShell_ : oldBacking_,
                         newShell_.empty() ? newBacking_ : newShell_);
  MarkReplacedRecord();
  if (flags_ != 0) {
    const std::shared_ptr<FileFcb> there = fs_.OpenFiles().FindLocked(newBacking_);
    if (there && there != own) {
      fs_.FcbMarkDeletedByPathLocked(newBacking_);
    }
  }
  if (isDirectory_) {
    fs_.FcbRekeyTreeLocked(oldBacking_, newBacking_);
  } else if (own) {
    fs_.OpenFiles().RekeyRecordLocked(own, newBacking_);
  }
}

}  // namespace tsn
