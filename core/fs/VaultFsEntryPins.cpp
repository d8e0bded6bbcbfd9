// Entries kept in place while their paths are used, and the notes of the renames made lately.
#include "core/fs/VaultFsEntryPins.h"

#include "core/fs/VaultFsEntryHold.h"
#include "platform/Path.h"

namespace tsn {

void EntryPins::UnpinLocked(Pin pin) {
  pinned.erase(pin);
  // Every waiting rename is woken, whatever paths it waits on; each one checks its own paths
  // again, and a pin let go while no rename waits wakes nobody.
  if (renamesWaiting > 0) unpinned.notify_all();
}

bool EntryPins::AnyPinnedLocked(std::initializer_list<const std::u16string*> paths) const {
  for (const std::u16string* path : paths) {
    if (path->empty()) continue;
    // The pins at or below `path` sort from it on, within the names that begin with it.
    for (auto it = pinned.lower_bound(*path); it != pinned.end(); ++it) {
      if (it->compare(0, path->size(), *path) != 0) break;
      // The prefix test alone would also match a sibling such as "\a\bc" for "\a\b"; IsSameOrBelow
      // keeps only the entry itself and those below it.
      if (sys::IsSameOrBelow(*it, *path)) return true;
    }
  }
  return false;
}

bool EntryPins::WaitUnpinnedLocked(MutexLock& guard,
                                   std::initializer_list<const std::u16string*> paths,
                                   std::chrono::steady_clock::time_point deadline) {
  // While this count is above zero, UnpinLocked signals `unpinned`, and the wait lets fcbLock go,
  // so pins can be let go meanwhile.
  ++renamesWaiting;
  bool free = true;
  while (AnyPinnedLocked(paths)) {
    // A timed-out wait still succeeds if the last pin went just before the deadline.
    if (!guard.WaitUntil(unpinned, deadline) && AnyPinnedLocked(paths)) {
      free = false;
      break;
    }
  }
  --renamesWaiting;
  return free;
}

void EntryPins::NoteLocked(Prepared& move) noexcept {
  ++generation;
  // The notes form a ring: note 75 overwrites the slot of note 11.
  notes[generation % kNotes] = std::move(move);
}

bool EntryPins::MovedSinceLocked(uint64_t since, const std::u16string& entry) const {
  // With since 10 and generation 80, notes 11 to 16 are overwritten, so a move is assumed; at a
  // gap of exactly 64, every note since is still there.
  if (generation - since > kNotes) return true;
  for (uint64_t n = since + 1; n <= generation; ++n) {
    for (const std::u16string& reached : notes[n % kNotes].reached) {
      if (!reached.empty() && sys::IsSameOrBelow(entry, reached)) return true;
    }
  }
  return false;
}

EntryHold::~EntryHold() {
  // A hold that never pinned has no valid iterator to erase.
  if (!held_) return;
  MutexLock guard(fs_.OpenFiles().Lock());
  fs_.Pins().UnpinLocked(pin_);
}

void EntryHold::PinLocked(const std::u16string& entry) {
  // The multiset keeps one element per pin, so each hold erases only its own, and a hold keeps at
  // most one pin.
  if (held_) fs_.Pins().UnpinLocked(pin_);
  pin_ = fs_.Pins().PinLocked(entry);
  held_ = true;
}

std::u16string EntryHold::Path(OpenFileCtx* ctx, bool* gone) {
  MutexLock guard(fs_.OpenFiles().Lock());
  std::u16string path = ctx->fcb ? ctx->fcb->path : ctx->backingPath;
  if (gone != nullptr) *gone = ctx->replaced || (ctx->fcb && ctx->fcb->deleted);
  PinLocked(path);
  return path;
}

std::u16string EntryHold::RecordPath(const FileFcb& fcb) {
  MutexLock guard(fs_.OpenFiles().Lock());
  std::u16string path = fcb.path;
  PinLocked(path);
  return path;
}

VaultFsCore::ContextPaths EntryHold::PathsOf(const OpenFileCtx* ctx) {
  MutexLock guard(fs_.OpenFiles().Lock());
  VaultFsCore::ContextPaths paths{ctx->backingPath, ctx->shellPath, ctx->isShell, ctx->replaced};
  PinLocked(paths.isShell ? paths.shellPath : paths.backingPath);
  return paths;
}

bool EntryHold::Resolved(const OpenFileCtx& ctx, uint64_t generation) {
  const std::u16string& self = ctx.isShell ? ctx.shellPath : ctx.backingPath;
  MutexLock guard(fs_.OpenFiles().Lock());
  // The check and the pin happen under one lock, so no rename can be noted between them.
  if (fs_.Pins().MovedSinceLocked(generation, self)) return false;
  PinLocked(self);
  return true;
}

}  // namespace tsn
