// The rename of an entry of the mounted drive, cut into its steps, and the failures a test can
// inject into the steps that follow the preparation.
//
// In encrypted mode an entry always lands under the disk name of its new last segment. A long
// name means a shell, so a rename may wrap an entry into a shell, unwrap it, or move a shell and
// rewrite its meta file. A step that fails after the entry has moved moves it back. A target that
// the new name reaches under another letter case, a shell under exactly the new name, or a file
// under it that a file replaces, is replaced only with the caller's consent. Where the platform
// replaces a file in one step (ReplacesOpenFiles), a file under exactly the new name is replaced
// by the move itself, and a file shell's content by the moved content, so that the name holds
// the old file or the new one at every instant. Elsewhere, and for a target under another
// letter case, a file (or file shell) is moved aside under a name that tells its own and deleted
// only once the rename has succeeded (one left by a crash is recovered when met); an empty
// folder is removed and made again should the rename fail.
//
// The moves, the table update and the new paths of the context (and of every other handed-out
// context of the entry or below it) are one step under fcbLock, so that no open sees an entry at
// its new place without its record, and no operation reading a context's paths under fcbLock
// sees them half changed. What the update takes is made ready before the entry moves, so that
// once it has moved nothing can fail any more; a later step that fails and cannot move it back
// leaves the table showing where it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/seams/Step.h"
#include "platform/File.h"
#include "platform/TestSeam.h"
#include "platform/WinError.h"

namespace tsn {

// The steps of a rename that a test can make fail.
enum class RenameStep : int {
  kSetAside,        // moving (or, for a folder, removing) a replaced target out of the way
  kCreateShell,     // making the shell folder of a file that gets a long name
  kMove,            // the move of the entry itself
  kWriteMeta,       // writing the record of the entry's new name (before the move)
  kSettleMeta,      // a moved shell's new record taking the old one's place (after the move)
  kRemoveOldMeta,   // deleting the meta file of a shell being unwrapped
  kRemoveOldShell,  // removing the folder of an unwrapped file shell (not a failure of the rename)
  kDeleteReplaced,  // deleting a replaced target once the rename succeeded (not a failure either)
  kCount,
};

// Failures a test can inject into the steps of a rename (platform/TestSeam.h). Every rename in
// the process sees the same set.
struct RenameFaults : sys::TestFaultSet {
  sys::FaultCountdown steps[static_cast<int>(RenameStep::kCount)];

  sys::FaultCountdown& operator[](RenameStep step) { return steps[static_cast<int>(step)]; }
  void Reset() override;
};

RenameFaults& RenameFaultHooks();

// The name a step is told to the step seam by.
const char* RenameStepName(RenameStep step);

// One rename of one open entry.
class RenameOperation {
 public:
  RenameOperation(VaultFsCore& fileSystem, OpenFileCtx& ctx, bool replaceIfExists);

  NTSTATUS Run(const std::u16string& newFileName);

 private:
  // What a replaced target became until the rename is over.
  struct Replaced {
    enum Kind { kNone, kFile, kFileShell, kFolder, kFolderShell };
    Kind kind = kNone;
    std::u16string original;   // where it was
    std::u16string aside;      // where it waits (files and file shells)
    bool inPlace = false;      // it waits where it is (aside is its own path)
    std::u16string recordKey;  // the table key of its content file (files and file shells)
    bool metaKept = false;     // folder shells: the meta file to write back
    char metaKind = 0;
    std::vector<uint8_t> metaBytes;
  };

  // ---- a replaced target (change/RenameTarget.cpp) ----
  // Applies the removal rules to the entry at `path` (under another letter case, or a shell
  // under exactly the new name).
  NTSTATUS ReplaceTarget(const std::u16string& path);
  bool IsShellAt(const std::u16string& path);
  bool IsFileAt(const std::u16string& path);
  NTSTATUS RemoveFolderShell(const std::u16string& shell);
  NTSTATUS SetAside(const std::u16string& path, Replaced::Kind kind, const std::u16string& recordKey);
  // A file shell under exactly the new name whose content the moved file's content replaces in
  // one step.
  NTSTATUS ReplaceShellContent(const std::u16string& shell);
  // A shell under exactly the new name that holds neither record nor content: what a crash left,
  // cleared so that the name can be taken.
  void ClearLeftoverShell(const std::u16string& shell);
  void RestoreReplaced();      // the rename failed: the target goes back
  // Before the move: what marking the target's open record deleted takes.
  void PrepareReplacedRecord() TSN_REQUIRES(fs_.OpenFiles().Lock());
  // The entry has moved: the target's open record is deleted.
  void MarkReplacedRecord() noexcept TSN_REQUIRES(fs_.OpenFiles().Lock());
  void DeleteReplaced();       // the rename succeeded: what was set aside goes (no lock)

  // ---- the six forms of the move (change/RenameForms.cpp) ----
  NTSTATUS MovePlain();
  NTSTATUS WrapFile();
  NTSTATUS WrapFolder();
  NTSTATUS MoveShell();
  NTSTATUS UnwrapFile();
  NTSTATUS UnwrapFolder();
  // The status of a failed first move; `err` was reported for a move away from `from`.
  static NTSTATUS FirstMoveFailed(uint32_t err, const std::u16string& from);
  // Moves the entry back after a later step failed; false (the entry stays moved) when that
  // fails too. Throws nothing.
  bool MoveBack(const std::u16string& from, const std::u16string& to) noexcept;
  // The end of a file shell whose content has left it (its record, then its folder); a failure
  // leaves at most an empty entry and is not the rename's.
  void RemoveEmptiedShell();
  // The folder of a shell that its content and record have left; a failure is only told.
  void RemoveOldShellFolder();
  // Writes the record of the entry's new name into `shell`, under the temporary name when
  // `temp`.
  bool WriteNewMeta(const std::u16string& shell, char kind, bool temp, uint32_t& err);

  NTSTATUS MoveLocked(const std::u16string& newBacking, const std::u16string& newName)
      TSN_REQUIRES(fs_.OpenFiles().Lock());
  NTSTATUS MoveEncrypted();
  void PlanNewPaths();
  void PrepareTable(const std::u16string& newBacking) TSN_REQUIRES(fs_.OpenFiles().Lock());
  void CommitTable() noexcept TSN_REQUIRES(fs_.OpenFiles().Lock());

  VaultFsCore& fs_;
  OpenFileCtx& ctx_;
  uint32_t flags_;
  // The entry as it was.
  std::u16string oldBacking_;
  std::u16string oldShell_;
  bool wasShell_ = false;
  bool isDirectory_ = false;
  // Where it goes: the target path and, in encrypted mode, the name's meta bytes.
  std::u16string target_;
  bool shortened_ = false;
  std::vector<uint8_t> nameBytes_;
  // The context's paths once it has moved, planned before the move.
  std::u16string newBacking_;
  std::u16string newShell_;
  // The entry is at its new place on disk: set by the move, cleared when a later step's
  // failure moved it back.
  bool landed_ = false;
  Replaced replaced_;
  // The file the move itself replaces (its content file), empty when it replaces none; set
  // before the move. `intoShell_`: that file is the content of a file shell under the new name.
  std::u16string replacedContent_;
  bool intoShell_ = false;
  // What the table update takes, made ready before the move (PrepareTable).
  std::shared_ptr<FileFcb> own_;
  VaultFsCore::ContextMoves contextMoves_;
  OpenFileTable::Rekeying rekeying_;
  VaultFsCore::ReplacedContexts replacedContexts_;
  std::shared_ptr<FileFcb> replacedRecord_;
  std::u16string replacedShell_;  // the shell folder its last close removes
  EntryPins::Prepared note_;
};

// Runs one step of a rename: 0 when it succeeded, else the Windows error of its failure
// (kErrAccessDenied for one a test injected, kErrNotEnoughMemory for a throw).
template <class Call>
uint32_t RunRenameStep(RenameStep step, Call&& call) noexcept {
  try {
    StepSeamHit(RenameStepName(step));
    if (RenameFaultHooks()[step].Hit()) return sys::kErrAccessDenied;
    if (call()) return sys::kErrSuccess;
  } catch (...) {
    return sys::kErrNotEnoughMemory;
  }
  const uint32_t err = sys::LastWinError();
  return err != sys::kErrSuccess ? err : sys::kErrGenFailure;
}

}  // namespace tsn
