// A target that a rename replaces: found under another letter case, or under exactly the new
// name when it is a shell, or a file where the platform cannot replace an open file in one
// step; kept recoverable until the rename is over (on POSIX a file under another letter case
// stays where it is until the entry has landed, elsewhere it waits under a set-aside name).
#include <cstdint>

#include "core/crypto/CryptoUtil.h"
#include "core/fs/change/Rename.h"
#include "core/fs/shells/Layout.h"
#include "core/fs/shells/Leftovers.h"
#include "core/fs/shells/Lost.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Random.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// A name beside the target that no mounted name reaches (it is no encrypted name), that
// listings leave out (".tmp") and that tells the target's own, so that one left by a crash finds
// its way back; empty when there is no such name.
std::u16string AsideNameOf(const std::u16string& original) {
  uint8_t bytes[8] = {};
  if (!sys::SystemRandom(bytes, sizeof bytes)) return {};
  return SetAsideName(ToUtf16(HexEncode(bytes, sizeof bytes)), sys::LastPathSegment(original));
}

// Nothing inside a folder shell but its meta file. A folder that cannot be listed counts as
// empty; its removal will tell.
bool HoldsOnlyMeta(const std::u16string& shell) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(shell);
  if (!listing) return true;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (!ShellLayout::IsMetaName(entry.name)) return false;
  }
  return true;
}

}  // namespace

// The removal table: which target may give way to which entry.
NTSTATUS RenameOperation::ReplaceTarget(const std::u16string& path) {
  OpenFileCtx target;
  fs_.ResolveFinal(path, &target);
  if (target.missing) return STATUS_OBJECT_NAME_COLLISION;
  if (target.isShell) {
    const bool folderShell = target.backingPath == target.shellPath;
    if (folderShell != isDirectory_) return STATUS_OBJECT_NAME_COLLISION;
    if (folderShell) return RemoveFolderShell(target.shellPath);
    return SetAside(target.shellPath, Replaced::kFileShell, target.backingPath);
  }
  const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(path);
  if (info) {
    const bool folder = (info->attributes & sys::kAttrDirectory) != 0;
    if (folder != isDirectory_) return STATUS_OBJECT_NAME_COLLISION;
    if (folder) {
      if (RunRenameStep(RenameStep::kSetAside, [&] { return sys::RemoveFolder(path); }) !=
          sys::kErrSuccess) {
        return STATUS_OBJECT_NAME_COLLISION;  // not empty, for one
      }
      replaced_.kind = Replaced::kFolder;
      replaced_.original = path;
      return STATUS_SUCCESS;
    }
  } else if (isDirectory_) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  return SetAside(path, Replaced::kFile, path);
}

// An empty folder shell goes now, and is made again with its meta file should the move fail.
NTSTATUS RenameOperation::RemoveFolderShell(const std::u16string& shell) {
  replaced_.metaKept = ShellLayout::ReadMeta(shell, replaced_.metaKind, replaced_.metaBytes);
  if (!HoldsOnlyMeta(shell)) return STATUS_OBJECT_NAME_COLLISION;
  sys::RemoveFile(ShellLayout::MetaOf(shell));
  if (RunRenameStep(RenameStep::kSetAside, [&] { return sys::RemoveFolder(shell); }) !=
      sys::kErrSuccess) {
    if (replaced_.metaKept) ShellLayout::WriteMeta(shell, replaced_.metaKind, replaced_.metaBytes);
    return STATUS_OBJECT_NAME_COLLISION;
  }
  replaced_.kind = Replaced::kFolderShell;
  replaced_.original = shell;
  return STATUS_SUCCESS;
}

// A file or file shell moves beside itself under a hidden name until the rename is over.
NTSTATUS RenameOperation::SetAside(const std::u16string& path, Replaced::Kind kind,
                                   const std::u16string& recordKey) {
  // Its handles waiting for their sync go: it is gone once the entry moves.
  fs_.DropWaitingSyncs(recordKey);
  if (sys::ReplacesOpenFiles() && path != target_) {
    // Where a file goes while open (POSIX), it stays under its name until the entry has landed
    // under its own: a crash in between leaves both, never neither.
    replaced_.kind = kind;
    replaced_.original = path;
    replaced_.aside = path;
    replaced_.recordKey = recordKey;
    replaced_.inPlace = true;
    return STATUS_SUCCESS;
  }
  const std::u16string name = AsideNameOf(path);
  if (name.empty()) return STATUS_UNSUCCESSFUL;
  const std::u16string aside = sys::JoinPath(sys::ParentPath(path), name);
  fs_.HoldSetAsideLocked(aside);
  const uint32_t err = RunRenameStep(RenameStep::kSetAside,
                                     [&] { return sys::MoveEntry(path, aside, 0); });
  if (err != sys::kErrSuccess) {
    fs_.ReleaseSetAsideLocked(aside);
    return WinErrToStatus(err);
  }
  replaced_.kind = kind;
  replaced_.original = path;
  replaced_.aside = aside;
  replaced_.recordKey = recordKey;
  return STATUS_SUCCESS;
}

void RenameOperation::RestoreReplaced() {
  switch (replaced_.kind) {
    case Replaced::kNone: break;
    case Replaced::kFile:
    case Replaced::kFileShell:
      if (replaced_.inPlace) break;
      // Should it stay, the next listing of its folder brings it back.
      sys::MoveEntry(replaced_.aside, replaced_.original, 0);
      fs_.ReleaseSetAsideLocked(replaced_.aside);
      break;
    case Replaced::kFolder: sys::CreateFolder(replaced_.original); break;
    case Replaced::kFolderShell:
      if (sys::CreateFolder(replaced_.original) && replaced_.metaKept) {
        ShellLayout::WriteMeta(replaced_.original, replaced_.metaKind, replaced_.metaBytes);
      }
      break;
  }
  replaced_ = Replaced{};
}

void RenameOperation::PrepareReplacedRecord() {
  replacedRecord_ = replaced_.recordKey.empty() ? nullptr : fs_.OpenFiles().FindLocked(replaced_.recordKey);
  // A file shell still open elsewhere may keep its folder until the last close.
  if (replacedRecord_ && replaced_.kind == Replaced::kFileShell && replacedRecord_->openCount > 0) {
    replacedShell_ = replaced_.aside;
  }
}

void RenameOperation::MarkReplacedRecord() noexcept {
  if (!replacedRecord_) return;
  if (!replacedShell_.empty()) replacedRecord_->shellToRemove = std::move(replacedShell_);
  fs_.FcbMarkDeletedByPathLocked(replaced_.recordKey);
}

void RenameOperation::DeleteReplaced() {
  if (replaced_.kind == Replaced::kFile) {
    RunRenameStep(RenameStep::kDeleteReplaced, [&] { return sys::RemoveFile(replaced_.aside); });
  } else if (replaced_.kind == Replaced::kFileShell) {
    RunRenameStep(RenameStep::kDeleteReplaced, [&] {
      sys::RemoveFile(ShellLayout::ContentOf(replaced_.aside));
      sys::RemoveFile(ShellLayout::MetaOf(replaced_.aside));
      return sys::RemoveFolder(replaced_.aside);
    });
  }
  // One still open (Windows keeps a deleted file's name until its last handle closes) is left
  // to the next listing or removal of its folder, which removes it as its name is taken.
  if (!replaced_.aside.empty() && !replaced_.inPlace) {
    MutexLock guard(fs_.OpenFiles().Lock());
    fs_.ReleaseSetAsideLocked(replaced_.aside);
  }
  replaced_ = Replaced{};
}

NTSTATUS RenameOperation::ReplaceShellContent(const std::u16string& shell) {
  OpenFileCtx target;
  fs_.ResolveFinal(shell, &target);
  if (target.missing || target.backingPath == target.shellPath) return STATUS_OBJECT_NAME_COLLISION;
  replacedContent_ = target.backingPath;
  intoShell_ = true;
  return STATUS_SUCCESS;
}

void RenameOperation::ClearLeftoverShell(const std::u16string& shell) {
  if (IsHollowShell(shell) && ClearHollowShell(shell)) sys::RemoveFolder(shell);
}

}  // namespace tsn
