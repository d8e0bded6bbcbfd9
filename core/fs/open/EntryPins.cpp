// Entries kept in place while their paths are used, and the notes of the renames made lately.
#include "core/fs/open/EntryPins.h"

#include "core/fs/VaultFsEntryHold.h"
#include "platform/Path.h"

namespace tsn {

namespace {

// The pins this thread holds (of any file system): such a thread never waits behind a rename,
// which may be waiting for one of them.
thread_local int pinsHeldHere = 0;

}  // namespace

EntryPins::Pin EntryPins::PinLocked(const std::u16string& entry) {
  Pin pin = pinned.insert(entry);
  ++pinsHeldHere;
  ++pinsGranted;
  return pin;
}

void EntryPins::UnpinLocked(Pin pin) {
  pinned.erase(pin);
  --pinsHeldHere;
  if (renamesWaiting > 0) unpinned.notify_all();
}

bool EntryPins::AnyPinnedLocked(std::initializer_list<const std::u16string*> paths) const {
  for (const std::u16string* path : paths) {
    if (path->empty()) continue;
    // The pins at or below `path` sort from it on, within the names that begin with it.
    for (auto it = pinned.lower_bound(*path); it != pinned.end(); ++it) {
      if (it->compare(0, path->size(), *path) != 0) break;
      if (sys::IsSameOrBelow(*it, *path)) return true;
    }
  }
  return false;
}

bool EntryPins::WaitUnpinnedLocked(MutexLock& guard,
                                   std::initializer_list<const std::u16string*> paths,
                                   std::chrono::steady_clock::time_point deadline) {
  ++renamesWaiting;
  std::vector<std::multiset<std::u16string>::iterator> registered;
  for (const std::u16string* path : paths) {
    if (!path->empty()) registered.push_back(renameWaits.insert(*path));
  }
  bool free = true;
  while (AnyPinnedLocked(paths)) {
    if (!guard.WaitUntil(unpinned, deadline) && AnyPinnedLocked(paths)) {
      free = false;
      break;
    }
  }
  for (const auto& it : registered) renameWaits.erase(it);
  --renamesWaiting;
  if (pinsWaiting > 0) renameDone.notify_all();
  return free;
}

bool EntryPins::RenameWaitsAboveLocked(const std::u16string& entry) const {
  for (const std::u16string& waited : renameWaits) {
    if (sys::IsSameOrBelow(entry, waited)) return true;
  }
  return false;
}

bool EntryPins::WaitBehindRenameLocked(MutexLock& guard, const std::u16string& entry,
                                       std::chrono::steady_clock::time_point deadline) {
  if (pinsHeldHere > 0 || renameWaits.empty() || !RenameWaitsAboveLocked(entry)) return false;
  if (std::chrono::steady_clock::now() >= deadline) return false;
  ++pinsWaiting;
  while (RenameWaitsAboveLocked(entry) && guard.WaitUntil(renameDone, deadline)) {
  }
  --pinsWaiting;
  return true;
}

uint64_t EntryPins::BeginResolveLocked() {
  resolving.insert(generation);
  return generation;
}

void EntryPins::EndResolveLocked(uint64_t since) {
  const auto found = resolving.find(since);
  if (found != resolving.end()) resolving.erase(found);
  // The notes no open still resolving began before.
  const uint64_t earliest = resolving.empty() ? generation : *resolving.begin();
  while (!notes.empty() && notes.front().number <= earliest) notes.pop_front();
}

void EntryPins::NoteLocked(Prepared& move) noexcept {
  ++generation;
  if (resolving.empty()) return;  // no open to learn of it
  try {
    notes.push_back(Note{generation, std::move(move)});
  } catch (...) {
    unnotedThrough = generation;
  }
}

bool EntryPins::MovedSinceLocked(uint64_t since, const std::u16string& entry) const {
  if (since < unnotedThrough) return true;
  for (auto it = notes.rbegin(); it != notes.rend() && it->number > since; ++it) {
    for (const std::u16string& reached : it->move.reached) {
      if (!reached.empty() && sys::IsSameOrBelow(entry, reached)) return true;
    }
  }
  return false;
}

EntryHold::~EntryHold() {
  if (!held_) return;
  MutexLock guard(fs_.OpenFiles().Lock());
  fs_.Pins().UnpinLocked(pin_);
}

void EntryHold::PinLocked(const std::u16string& entry) {
  if (held_) fs_.Pins().UnpinLocked(pin_);
  pin_ = fs_.Pins().PinLocked(entry);
  held_ = true;
}

// Each reads its path again after waiting behind a rename: the rename may have moved it.
std::u16string EntryHold::Path(OpenFileCtx* ctx, bool* gone) {
  MutexLock guard(fs_.OpenFiles().Lock());
  const auto deadline = std::chrono::steady_clock::now() + EntryPins::kBehindRenameWait;
  std::u16string path;
  do {
    path = ctx->fcb ? ctx->fcb->path : ctx->backingPath;
  } while (fs_.Pins().WaitBehindRenameLocked(guard, path, deadline));
  if (gone != nullptr) *gone = ctx->replaced || (ctx->fcb && ctx->fcb->deleted);
  PinLocked(path);
  return path;
}

std::u16string EntryHold::RecordPath(const FileFcb& fcb) {
  MutexLock guard(fs_.OpenFiles().Lock());
  const auto deadline = std::chrono::steady_clock::now() + EntryPins::kBehindRenameWait;
  std::u16string path;
  do {
    path = fcb.path;
  } while (fs_.Pins().WaitBehindRenameLocked(guard, path, deadline));
  PinLocked(path);
  return path;
}

VaultFsCore::ContextPaths EntryHold::PathsOf(const OpenFileCtx* ctx) {
  MutexLock guard(fs_.OpenFiles().Lock());
  const auto deadline = std::chrono::steady_clock::now() + EntryPins::kBehindRenameWait;
  VaultFsCore::ContextPaths paths;
  do {
    paths = {ctx->backingPath, ctx->shellPath, ctx->isShell, ctx->replaced};
  } while (fs_.Pins().WaitBehindRenameLocked(
      guard, paths.isShell ? paths.shellPath : paths.backingPath, deadline));
  PinLocked(paths.isShell ? paths.shellPath : paths.backingPath);
  return paths;
}

// A context not yet handed out keeps the paths it resolved: a rename that moved them while this
// waited behind it is found among the notes.
bool EntryHold::Resolved(const OpenFileCtx& ctx, uint64_t since) {
  const std::u16string& self = ctx.isShell ? ctx.shellPath : ctx.backingPath;
  MutexLock guard(fs_.OpenFiles().Lock());
  const auto deadline = std::chrono::steady_clock::now() + EntryPins::kBehindRenameWait;
  while (fs_.Pins().WaitBehindRenameLocked(guard, self, deadline)) {
  }
  if (fs_.Pins().MovedSinceLocked(since, self)) return false;
  PinLocked(self);
  return true;
}

}  // namespace tsn
