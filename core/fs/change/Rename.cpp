// The rename of the mounted drive: preparation, the choice of the move, and the open-file table
// brought up to date in the same step as the move.
#include "core/fs/change/Rename.h"

#include <chrono>

#include "core/fs/seams/Throw.h"
#include "core/fs/shells/Layout.h"
#include "core/names/NameCrypto.h"
#include "platform/File.h"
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
  // A shell whose record does not tell what it is may go, not move: a move writes its record.
  if (static_cast<OpenFileCtx*>(fileContext)->missing) return STATUS_IO_DEVICE_ERROR;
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
  const bool passthrough = fs_.Translator().Passthrough();
  std::u16string newName;
  if (passthrough) {
    target_ = newBacking;
  } else {
    const NameMapping mapping = fs_.Translator().MapSegment(sys::LastPathSegment(newFileName));
    if (mapping.diskName.empty()) return STATUS_UNSUCCESSFUL;  // the root, or the cipher failed
    newName = ToUtf16(mapping.diskName);
    shortened_ = IsShortenedName(mapping.diskName);
    nameBytes_ = mapping.blob;
    target_ = sys::JoinPath(sys::ParentPath(newBacking), newName);
  }
  // The entry, the target and what it replaces are left alone by every operation that uses
  // their paths before the first change on disk; the wait is bounded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return STATUS_SHARING_VIOLATION;
    {
      MutexLock guard(fs_.OpenFiles().Lock());
      oldBacking_ = ctx_.backingPath;
      oldShell_ = ctx_.shellPath;
      wasShell_ = ctx_.isShell;
      isDirectory_ = ctx_.isDirectory;
    }
    if (isDirectory_) fs_.WaitForSyncs();
    const std::u16string self = wasShell_ ? oldShell_ : oldBacking_;
    // Every entry the rename may make, move, set aside or remove in the folders it leaves and
    // enters; they end after the lock is released.
    std::vector<FolderNameIndex::Change> changes;
    if (!passthrough) changes = fs_.Translator().BeginEntryChanges({self, target_, newBacking});
    MutexLock guard(fs_.OpenFiles().Lock());
    // Another rename may have moved the entry since its paths were read, or while this one
    // waited for the pins: it starts again from where the entry is now.
    const auto samePlace = [&]() TSN_REQUIRES(fs_.OpenFiles().Lock()) {
      return ctx_.backingPath == oldBacking_ && ctx_.shellPath == oldShell_;
    };
    if (!samePlace()) continue;
    // A context whose entry a rename replaced has no entry left to move: its paths name the
    // one that replaced it.
    if (ctx_.replaced) return STATUS_FILE_DELETED;
    if (!fs_.Pins().WaitUnpinnedLocked(guard, {&self, &target_, &newBacking}, deadline)) {
      return STATUS_SHARING_VIOLATION;
    }
    if (!samePlace()) continue;
    if (ctx_.replaced) return STATUS_FILE_DELETED;
    const NTSTATUS status =
        passthrough ? MoveLocked(newBacking, newBacking) : MoveLocked(newBacking, newName);
    // Before anything can reach the entry under its new name.
    if (landed_) fs_.MoveWaitingSyncs(oldBacking_, newBacking_);
    guard.Unlock();
    if (landed_) DeleteReplaced();
    if (NT_SUCCESS(status) && isDirectory_) {  // in both modes: translations remember folders
      fs_.ForgetFolderTree(self);
      fs_.ForgetFolderTree(target_);
      fs_.ForgetFolderTree(newBacking);
    }
    return status;
  }
}

// The rename itself, fcbLock held: the target given way, what the table update needs made
// ready, the move, and the table and the contexts brought up to date. Once the entry has moved
// nothing fails any more: the table follows it even when a later step failed and could not
// move it back.
NTSTATUS RenameOperation::MoveLocked(const std::u16string& newBacking, const std::u16string& newName) {
  const bool passthrough = fs_.Translator().Passthrough();
  const std::u16string& self = wasShell_ ? oldShell_ : oldBacking_;
  // A target set aside goes back however the rename ends before its move, a throw included;
  // once the entry has moved, it goes (Run, once fcbLock is let go).
  struct ReplacedGuard {
    RenameOperation& rename;
    bool moved = false;
    ~ReplacedGuard() {
      if (moved) return;
      try {
        rename.RestoreReplaced();
      } catch (...) {
      }
    }
  } replacedGuard{*this};
  // What stands at the new name may be replaced: its contexts are found, and the entry read, while
  // it is still there.
  if (flags_ != 0 && newBacking != self) {
    replacedContexts_ = fs_.PrepareReplacedContextsLocked(newBacking);
  }
  const bool inOneStep = sys::ReplacesOpenFiles();
  if (!passthrough) {
    if (sys::LastPathSegment(newBacking) != newName) {
      // The new path reached an existing entry under another letter case: the entry itself (a
      // change of case only), or another one that may be replaced only when the caller agrees.
      if (newBacking != self) {
        if (flags_ == 0) return STATUS_OBJECT_NAME_COLLISION;
        const NTSTATUS status = ReplaceTarget(newBacking);
        if (!NT_SUCCESS(status)) return status;
      }
    } else if (newBacking != self) {
      if (shortened_) ClearLeftoverShell(newBacking);
      if (flags_ != 0 && shortened_ && IsShellAt(newBacking)) {
        // A shell under exactly the new name would make the move fail, as no move replaces a
        // folder that holds anything: a file shell's content is replaced by the moved content,
        // anything else gives way by the same rules as one under another letter case.
        const NTSTATUS status =
            inOneStep && !isDirectory_ ? ReplaceShellContent(newBacking) : ReplaceTarget(newBacking);
        if (!NT_SUCCESS(status)) return status;
      } else if (flags_ != 0 && !shortened_ && !isDirectory_ && IsFileAt(newBacking)) {
        // A file under exactly the new name: the move replaces it. Where the platform replaces
        // no file that is open, it moves aside first and comes back should a later step fail.
        if (inOneStep) {
          replacedContent_ = newBacking;
        } else {
          const NTSTATUS status = ReplaceTarget(newBacking);
          if (!NT_SUCCESS(status)) return status;
        }
      }
    }
    ThrowPointHit(ThrowPoint::kRenameMove);
  } else if (flags_ != 0 && !isDirectory_ && newBacking != self && IsFileAt(newBacking)) {
    replacedContent_ = newBacking;
  }
  // The replaced file's handles waiting for their sync go: it is gone once the entry moves.
  if (!replacedContent_.empty()) fs_.DropWaitingSyncs(replacedContent_);
  PlanNewPaths();
  PrepareTable(newBacking);
  NTSTATUS status;
  try {
    status = passthrough ? MovePlain() : MoveEncrypted();
  } catch (...) {
    if (!landed_) throw;  // the target goes back
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!landed_) return status;  // the target goes back
  replacedGuard.moved = true;
  CommitTable();
  return status;
}

// Where the entry lands, by the form of its move.
void RenameOperation::PlanNewPaths() {
  newShell_.clear();
  if (fs_.Translator().Passthrough() || !shortened_) {
    newBacking_ = target_;  // a plain move, or a shell unwrapped
    return;
  }
  newShell_ = target_;
  newBacking_ = isDirectory_ ? target_ : ShellLayout::ContentOf(target_);
}

// What the table update takes, made before the entry moves: a failure here (no memory) leaves
// the entry where it was.
void RenameOperation::PrepareTable(const std::u16string& newBacking) {
  const std::u16string& self = wasShell_ ? oldShell_ : oldBacking_;
  const std::u16string& newSelf = newShell_.empty() ? newBacking_ : newShell_;
  own_ = ctx_.fcb || isDirectory_ ? ctx_.fcb : fs_.OpenFiles().FindLocked(oldBacking_);
  contextMoves_ = fs_.PrepareContextMovesLocked(
      ctx_, {newBacking_, newShell_, !newShell_.empty()}, oldBacking_, self, newSelf);
  rekeying_ = isDirectory_ ? fs_.OpenFiles().PrepareRekeyTreeLocked(oldBacking_, newBacking_)
                           : fs_.OpenFiles().PrepareRekeyRecordLocked(own_, newBacking_);
  PrepareReplacedRecord();
  note_.reached = {self, newSelf, newBacking};
  ThrowPointHit(ThrowPoint::kRenameTable);
}

// The context takes its new paths, and so does every other handed-out context of the entry or
// below it; a record the move replaced leaves the table; the moved file's record (the context's
// own, or one opened elsewhere when the context was opened without its content), or for a folder
// every record below it, moves to its new key. Nothing here allocates or fails.
void RenameOperation::CommitTable() noexcept {
  fs_.ApplyContextMovesLocked(contextMoves_);
  fs_.MarkReplacedContextsLocked(replacedContexts_);
  MarkReplacedRecord();
  if (flags_ != 0) {
    const std::shared_ptr<FileFcb> there = fs_.OpenFiles().FindLocked(newBacking_);
    if (there && there != own_) fs_.FcbMarkDeletedByPathLocked(newBacking_);
  }
  fs_.OpenFiles().ApplyLocked(rekeying_);
  fs_.Pins().NoteLocked(note_);
}

bool RenameOperation::IsFileAt(const std::u16string& path) {
  const std::optional<sys::EntryInfo> entry = sys::GetEntryInfo(path);
  return entry && (entry->attributes & sys::kAttrDirectory) == 0;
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

}  // namespace tsn
