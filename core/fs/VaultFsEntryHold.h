// An entry kept in place for the length of an operation that uses its backing path outside
// fcbLock (EntryPins, core/fs/open/EntryPins.h).
#pragma once

#include <string>

#include "core/fs/VaultFsCore.h"

namespace tsn {

// Keeps one entry in place for its scope (EntryPins): takes fcbLock to pin and to let go.
class EntryHold {
 public:
  explicit EntryHold(VaultFsCore& fileSystem) : fs_(fileSystem) {}
  ~EntryHold();
  EntryHold(const EntryHold&) = delete;
  EntryHold& operator=(const EntryHold&) = delete;

  // The backing path of an open context's entry now (VaultFsCore::CurrentPath), pinned. `gone`
  // (optional) tells whether its record was deleted or replaced, or a rename replaced its entry:
  // the path may name another entry by now.
  std::u16string Path(OpenFileCtx* ctx, bool* gone = nullptr);
  // The path of a record whose last close is under way, pinned.
  std::u16string RecordPath(const FileFcb& fcb);
  // The paths of an open context (VaultFsCore::PathsOf), its entry pinned.
  VaultFsCore::ContextPaths PathsOf(const OpenFileCtx* ctx);
  // An open context not yet handed out: pins what it resolved, unless a rename since
  // `generation` reached it (false: the open starts again).
  bool Resolved(const OpenFileCtx& ctx, uint64_t generation);
  // A path read under fcbLock by the caller, pinned with the lock still held.
  void PinLocked(const std::u16string& entry);

 private:
  VaultFsCore& fs_;
  bool held_ = false;
  EntryPins::Pin pin_;
};

}  // namespace tsn
