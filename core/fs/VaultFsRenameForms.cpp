// The six forms of a rename's move: plain to plain, into a shell (file or folder), shell to
// shell, and out of a shell (file or folder). A step that fails after the entry has moved moves
// it back; the undo's own failure is not reported.
#include <cstdio>

#include "core/fs/VaultFsRename.h"
#include "core/fs/VaultFsShellLayout.h"
#include "platform/Directory.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

bool DebugEnabled() { return sys::GetEnv("TESSARINE_WINFSP_DEBUG").has_value(); }

// An existing folder may serve as a new shell only when nothing is inside.
bool IsEmptyFolder(const std::u16string& folder) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
  if (!listing) return sys::LastWinError() == sys::kErrFileNotFound;
  sys::FolderEntry entry;
  return !listing->Next(entry);
}

bool IsAlreadyThere(uint32_t err) {
  return err == sys::kErrAlreadyExists || err == sys::kErrFileExists;
}

}  // namespace

NTSTATUS RenameOperation::FirstMoveFailed(uint32_t err, const std::u16string& from) {
  // A move whose source is still there but whose new parent folder is missing: the POSIX body
  // cannot tell the two apart and reports both as a missing file.
  if (err == sys::kErrFileNotFound && sys::GetEntryInfo(from)) err = sys::kErrPathNotFound;
  return WinErrToStatus(err);
}

// Form 1: a plain entry to a plain name; every entry in passthrough mode.
NTSTATUS RenameOperation::MovePlain() {
  const uint32_t err = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, target_, flags_);
  });
  if (err != sys::kErrSuccess) {
    if (DebugEnabled()) {
      std::fprintf(stderr, "[tessarine] Rename 后备移动失败: %s -> %s flags=%lu winerr=%lu\n",
                   ToUtf8(oldBacking_).c_str(), ToUtf8(target_).c_str(),
                   static_cast<unsigned long>(flags_), static_cast<unsigned long>(err));
    }
    return FirstMoveFailed(err, oldBacking_);
  }
  newBacking_ = target_;
  return STATUS_SUCCESS;
}

// Form 2: a plain file into a new (or an existing empty) shell folder.
NTSTATUS RenameOperation::WrapFile() {
  const uint32_t made = RunRenameStep(RenameStep::kCreateShell,
                                      [&] { return sys::CreateFolder(target_); });
  if (made != sys::kErrSuccess && !(IsAlreadyThere(made) && IsEmptyFolder(target_))) {
    return ChangeFailedStatus(made, STATUS_CANNOT_MAKE);
  }
  const std::u16string content = ShellLayout::ContentOf(target_);
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, content, flags_);
  });
  if (moved != sys::kErrSuccess) {
    sys::RemoveFolder(target_);
    return FirstMoveFailed(moved, oldBacking_);
  }
  uint32_t metaErr = sys::kErrSuccess;
  if (RunRenameStep(RenameStep::kWriteMeta, [&] {
        return ShellLayout::WriteMeta(target_, ShellLayout::kFileKind, nameBytes_, &metaErr);
      }) != sys::kErrSuccess) {
    sys::MoveEntry(content, oldBacking_, 0);
    sys::RemoveFolder(target_);
    return ChangeFailedStatus(metaErr, STATUS_UNSUCCESSFUL);
  }
  newBacking_ = content;
  newShell_ = target_;
  return STATUS_SUCCESS;
}

// Form 3: a plain folder becomes its own shell.
NTSTATUS RenameOperation::WrapFolder() {
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, target_, 0);
  });
  if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldBacking_);
  uint32_t metaErr = sys::kErrSuccess;
  if (RunRenameStep(RenameStep::kWriteMeta, [&] {
        return ShellLayout::WriteMeta(target_, ShellLayout::kFolderKind, nameBytes_, &metaErr);
      }) != sys::kErrSuccess) {
    sys::MoveEntry(target_, oldBacking_, 0);
    return ChangeFailedStatus(metaErr, STATUS_UNSUCCESSFUL);
  }
  newBacking_ = target_;
  newShell_ = target_;
  return STATUS_SUCCESS;
}

// Form 4: the whole shell folder moves and its meta file gets the new name.
NTSTATUS RenameOperation::MoveShell() {
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldShell_, target_, flags_);
  });
  if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldShell_);
  uint32_t metaErr = sys::kErrSuccess;
  if (RunRenameStep(RenameStep::kWriteMeta, [&] {
        return ShellLayout::WriteMeta(target_, ShellLayout::KindOf(isDirectory_), nameBytes_, &metaErr);
      }) != sys::kErrSuccess) {
    sys::MoveEntry(target_, oldShell_, 0);
    return ChangeFailedStatus(metaErr, STATUS_UNSUCCESSFUL);
  }
  newBacking_ = isDirectory_ ? target_ : ShellLayout::ContentOf(target_);
  newShell_ = target_;
  return STATUS_SUCCESS;
}

// Form 5: the content file leaves its shell, which goes. A file already under the new name is
// set aside first, so that it comes back should a later step fail.
NTSTATUS RenameOperation::UnwrapFile() {
  if (flags_ != 0 && replaced_.kind == Replaced::kNone) {
    const std::optional<sys::EntryInfo> existing = sys::GetEntryInfo(target_);
    if (existing && (existing->attributes & sys::kAttrDirectory) == 0) {
      const NTSTATUS status = SetAside(target_, Replaced::kFile, target_);
      if (!NT_SUCCESS(status)) return status;
    }
  }
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, target_, flags_);
  });
  if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldBacking_);
  if (RunRenameStep(RenameStep::kRemoveOldMeta, [&] {
        return sys::RemoveFile(ShellLayout::MetaOf(oldShell_));
      }) != sys::kErrSuccess) {
    sys::MoveEntry(target_, oldBacking_, 0);
    return STATUS_UNSUCCESSFUL;
  }
  const uint32_t removed = RunRenameStep(RenameStep::kRemoveOldShell,
                                         [&] { return sys::RemoveFolder(oldShell_); });
  if (removed != sys::kErrSuccess && DebugEnabled()) {
    std::fprintf(stderr, "[tessarine] Rename 拆壳失败（残留空壳可自愈）: %s winerr=%lu\n",
                 ToUtf8(oldShell_).c_str(), static_cast<unsigned long>(removed));
  }
  newBacking_ = target_;
  return STATUS_SUCCESS;
}

// Form 6: the shell folder becomes a plain folder with its children; its meta file goes.
NTSTATUS RenameOperation::UnwrapFolder() {
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, target_, flags_);
  });
  if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldBacking_);
  if (RunRenameStep(RenameStep::kRemoveOldMeta, [&] {
        return sys::RemoveFile(ShellLayout::MetaOf(target_));
      }) != sys::kErrSuccess) {
    sys::MoveEntry(target_, oldShell_, 0);
    return STATUS_UNSUCCESSFUL;
  }
  newBacking_ = target_;
  return STATUS_SUCCESS;
}

}  // namespace tsn
