// The six forms of a rename's move: plain to plain, into a shell (file or folder), shell to
// shell, and out of a shell (file or folder). A step that fails after the entry has moved (a
// throw included) moves it back; should that fail as well, the entry stays landed (landed_) and
// the table follows it, and the answer is the step's failure.
#include <cstdio>
#include <iterator>

#include "core/fs/VaultFsRename.h"
#include "core/fs/VaultFsShellLayout.h"
#include "core/fs/VaultFsThrowSeam.h"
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

// The meta file of a shell that a move just left or unwrapped removed, or none there (a shell
// that lost its record, reached by its disk name). The shell folder is expected in place: a
// missing folder, or a "not found" while the meta file can still be read, fails the step.
bool RemovedOrAbsent(const std::u16string& meta) {
  if (sys::RemoveFile(meta)) return true;
  const uint32_t err = sys::LastWinError();
  return err == sys::kErrFileNotFound && !sys::GetEntryInfo(meta);
}

// A step after the move whose failure changes nothing in the answer (a leftover that the next
// look-up mends, a diagnostic): it throws nothing either.
template <class Call>
void Quietly(Call&& call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

// The status of a meta file of a new shell that could not be written: `failed` from the step,
// `metaErr` the system's error of the write.
NTSTATUS MetaFailed(uint32_t failed, uint32_t metaErr) {
  if (failed == sys::kErrNotEnoughMemory) return STATUS_INSUFFICIENT_RESOURCES;
  return ChangeFailedStatus(metaErr, STATUS_UNSUCCESSFUL);
}

}  // namespace

const char* RenameStepName(RenameStep step) {
  static constexpr const char* kNames[] = {"set-aside",  "create-shell",    "move",
                                           "write-meta", "settle-meta",     "remove-old-meta",
                                           "remove-old-shell", "delete-replaced"};
  static_assert(std::size(kNames) == static_cast<size_t>(RenameStep::kCount));
  return kNames[static_cast<int>(step)];
}

bool RenameOperation::MoveBack(const std::u16string& from, const std::u16string& to) noexcept {
  try {
    landed_ = !sys::MoveEntry(from, to, 0);
  } catch (...) {
  }
  return !landed_;
}

// The record of the entry's new name, written into `shell` (under the temporary name when
// `temp`) before the entry moves there.
bool RenameOperation::WriteNewMeta(const std::u16string& shell, char kind, bool temp,
                                   uint32_t& err) {
  ThrowPointHit(ThrowPoint::kRenameMeta);
  return temp ? ShellLayout::WriteTempMeta(shell, kind, nameBytes_, &err)
              : ShellLayout::WriteMeta(shell, kind, nameBytes_, &err);
}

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
  landed_ = true;
  return STATUS_SUCCESS;
}

// Form 2: a plain file into a new (or an existing empty) shell folder. The shell gets its
// record before the file moves in with one rename: a crash leaves the file under its old name,
// or whole under the new one, beside at most an empty file of the new name.
NTSTATUS RenameOperation::WrapFile() {
  if (intoShell_) {
    // The shell under the new name has its record: the file replaces its content in one step.
    const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
      return sys::MoveEntry(oldBacking_, replacedContent_, sys::kMoveReplaceExisting);
    });
    if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldBacking_);
    landed_ = true;
    return STATUS_SUCCESS;
  }
  const uint32_t made = RunRenameStep(RenameStep::kCreateShell,
                                      [&] { return sys::CreateFolder(target_); });
  if (made != sys::kErrSuccess && !(IsAlreadyThere(made) && IsEmptyFolder(target_))) {
    return ChangeFailedStatus(made, STATUS_CANNOT_MAKE);
  }
  uint32_t metaErr = sys::kErrSuccess;
  if (const uint32_t failed = RunRenameStep(RenameStep::kWriteMeta, [&] {
        return WriteNewMeta(target_, ShellLayout::kFileKind, false, metaErr);
      }); failed != sys::kErrSuccess) {
    Quietly([&] { sys::RemoveFolder(target_); });
    return MetaFailed(failed, metaErr);
  }
  const std::u16string content = ShellLayout::ContentOf(target_);
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, content, flags_);
  });
  if (moved != sys::kErrSuccess) {
    Quietly([&] {
      sys::RemoveFile(ShellLayout::MetaOf(target_));
      sys::RemoveFolder(target_);
    });
    return FirstMoveFailed(moved, oldBacking_);
  }
  landed_ = true;
  return STATUS_SUCCESS;
}

// Form 3: a plain folder becomes its own shell. Its record is written inside it first (a plain
// folder's "m" is no entry of it), then the folder moves to the shell's name with one rename.
NTSTATUS RenameOperation::WrapFolder() {
  uint32_t metaErr = sys::kErrSuccess;
  if (const uint32_t failed = RunRenameStep(RenameStep::kWriteMeta, [&] {
        return WriteNewMeta(oldBacking_, ShellLayout::kFolderKind, false, metaErr);
      }); failed != sys::kErrSuccess) {
    return MetaFailed(failed, metaErr);
  }
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, target_, 0);
  });
  if (moved != sys::kErrSuccess) {
    Quietly([&] { sys::RemoveFile(ShellLayout::MetaOf(oldBacking_)); });
    return FirstMoveFailed(moved, oldBacking_);
  }
  landed_ = true;
  return STATUS_SUCCESS;
}

// Form 4: the whole shell folder moves. Its new record is written beside the old one first and
// takes its place after the move; in between, the shell's disk name (the digest of its name)
// tells which of the two is its record. Should that last step fail, the shell moves back.
NTSTATUS RenameOperation::MoveShell() {
  if (intoShell_) {
    // A file shell under the new name, with its record: the content replaces its content in one
    // step, and the emptied shell goes.
    const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
      return sys::MoveEntry(oldBacking_, replacedContent_, sys::kMoveReplaceExisting);
    });
    if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldBacking_);
    landed_ = true;
    RemoveEmptiedShell();
    return STATUS_SUCCESS;
  }
  uint32_t metaErr = sys::kErrSuccess;
  if (const uint32_t failed = RunRenameStep(RenameStep::kWriteMeta, [&] {
        return WriteNewMeta(oldShell_, ShellLayout::KindOf(isDirectory_), true, metaErr);
      }); failed != sys::kErrSuccess) {
    Quietly([&] { sys::RemoveFile(ShellLayout::TempMetaOf(oldShell_)); });
    return MetaFailed(failed, metaErr);
  }
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldShell_, target_, flags_);
  });
  if (moved != sys::kErrSuccess) {
    Quietly([&] { sys::RemoveFile(ShellLayout::TempMetaOf(oldShell_)); });
    return FirstMoveFailed(moved, oldShell_);
  }
  landed_ = true;
  if (const uint32_t failed = RunRenameStep(RenameStep::kSettleMeta, [&] {
        return ShellLayout::SettleTempMeta(target_, &metaErr);
      }); failed != sys::kErrSuccess) {
    if (MoveBack(target_, oldShell_)) {
      Quietly([&] { sys::RemoveFile(ShellLayout::TempMetaOf(oldShell_)); });
    }
    return MetaFailed(failed, metaErr);
  }
  return STATUS_SUCCESS;
}

// Form 5: the content file leaves its shell, which goes. A file already under the new name is
// set aside first, so that it comes back should a later step fail.
NTSTATUS RenameOperation::UnwrapFile() {
  if (flags_ != 0 && replaced_.kind == Replaced::kNone && replacedContent_.empty() &&
      !sys::ReplacesOpenFiles()) {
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
  landed_ = true;
  if (!replacedContent_.empty()) {
    // The file it replaced is gone: there is no way back, and what is left of the old shell is
    // at most an empty entry.
    RemoveEmptiedShell();
    return STATUS_SUCCESS;
  }
  if (RunRenameStep(RenameStep::kRemoveOldMeta, [&] {
        return RemovedOrAbsent(ShellLayout::MetaOf(oldShell_));
      }) != sys::kErrSuccess) {
    MoveBack(target_, oldBacking_);
    return STATUS_UNSUCCESSFUL;
  }
  RemoveOldShellFolder();
  return STATUS_SUCCESS;
}

void RenameOperation::RemoveEmptiedShell() {
  Quietly([&] { sys::RemoveFile(ShellLayout::TempMetaOf(oldShell_)); });
  if (RunRenameStep(RenameStep::kRemoveOldMeta, [&] {
        return RemovedOrAbsent(ShellLayout::MetaOf(oldShell_));
      }) != sys::kErrSuccess) {
    return;
  }
  RemoveOldShellFolder();
}

void RenameOperation::RemoveOldShellFolder() {
  const uint32_t removed = RunRenameStep(RenameStep::kRemoveOldShell,
                                         [&] { return sys::RemoveFolder(oldShell_); });
  if (removed != sys::kErrSuccess) {
    Quietly([&] {
      if (DebugEnabled()) {
        std::fprintf(stderr, "[tessarine] Rename 拆壳失败（残留空壳可自愈）: %s winerr=%lu\n",
                     ToUtf8(oldShell_).c_str(), static_cast<unsigned long>(removed));
      }
    });
  }
}

// Form 6: the shell folder becomes a plain folder with its children; its meta file goes.
NTSTATUS RenameOperation::UnwrapFolder() {
  const uint32_t moved = RunRenameStep(RenameStep::kMove, [&] {
    return sys::MoveEntry(oldBacking_, target_, flags_);
  });
  if (moved != sys::kErrSuccess) return FirstMoveFailed(moved, oldBacking_);
  landed_ = true;
  if (RunRenameStep(RenameStep::kRemoveOldMeta, [&] {
        return RemovedOrAbsent(ShellLayout::MetaOf(target_));
      }) != sys::kErrSuccess) {
    MoveBack(target_, oldShell_);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

}  // namespace tsn
