// Entries kept in place while an operation uses their backing paths outside fcbLock, and the
// renames made while an open resolves its path, so that the open can tell.
//
// An operation that reads a context's paths under fcbLock and then acts on the backing folder
// by those paths (sets times, reads an entry, removes a folder, opens a file) pins the entry
// for that long; a rename that would move, replace or remove a pinned entry (or a folder above
// one) waits until it is let go, before its first change on disk. While it waits, a new pin at
// or below its paths waits behind it (bounded), so that a steady stream of queries does not
// starve it; a thread that holds a pin already never waits, as the rename may wait for that
// very pin. An open pins the paths it resolved once it knows that no rename since its start
// reached them, else it starts again: from then on until it hands the context out, the rename
// of its entry waits as well. Renames are noted only while an open that began before them is
// still resolving, and only a rename of its own path (or a folder above it) sends it back.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "platform/ThreadSafety.h"

namespace tsn {

// Every method needs fcbLock: the caller holds it through `guard` or declares it.
class EntryPins {
 public:
  using Pin = std::multiset<std::u16string>::iterator;
  // How long a new pin waits at most behind a waiting rename.
  static constexpr std::chrono::seconds kBehindRenameWait{2};

  Pin PinLocked(const std::u16string& entry);
  void UnpinLocked(Pin pin);
  // Waits until no entry at or below any of `paths` is pinned, letting fcbLock go meanwhile;
  // false when one still is at `deadline`. New pins there wait meanwhile (WaitBehindRenameLocked).
  bool WaitUnpinnedLocked(MutexLock& guard, std::initializer_list<const std::u16string*> paths,
                          std::chrono::steady_clock::time_point deadline);
  // Before a pin of `entry`: when a rename waits for the pins at or above it, and this thread
  // holds none, waits until that rename has ended or `deadline` has passed, letting fcbLock go
  // meanwhile. True when it waited: the caller reads its path again (the rename may have moved
  // it) and asks once more.
  bool WaitBehindRenameLocked(MutexLock& guard, const std::u16string& entry,
                              std::chrono::steady_clock::time_point deadline);

  // An open begins to resolve its path: the renames from here on are noted until it ends
  // (EndResolveLocked with what this returns).
  uint64_t BeginResolveLocked();
  void EndResolveLocked(uint64_t since);
  // A rename's note, made before its entry moves; Note records it without a failure once the
  // entry has moved. `reached`: the entry that left (its shell folder for a shell) and the
  // paths it went to or replaced.
  struct Prepared {
    std::array<std::u16string, 3> reached;
  };
  void NoteLocked(Prepared& move) noexcept;
  // Whether a rename noted since `since` (an open's BeginResolveLocked, not yet ended) reached
  // `entry` or a folder above it.
  bool MovedSinceLocked(uint64_t since, const std::u16string& entry) const;

  // For tests: the notes kept, the renames waiting, the pins waiting behind one, the pins
  // granted so far.
  size_t NotesLocked() const { return notes.size(); }
  int RenamesWaitingLocked() const { return renamesWaiting; }
  int PinsWaitingLocked() const { return pinsWaiting; }
  uint64_t PinsGrantedLocked() const { return pinsGranted; }

 private:
  bool AnyPinnedLocked(std::initializer_list<const std::u16string*> paths) const;
  bool RenameWaitsAboveLocked(const std::u16string& entry) const;

  std::multiset<std::u16string> pinned;
  int renamesWaiting = 0;
  std::condition_variable unpinned;
  // The paths waiting renames wait for, and the new pins that wait behind them.
  std::multiset<std::u16string> renameWaits;
  int pinsWaiting = 0;
  std::condition_variable renameDone;
  uint64_t pinsGranted = 0;
  uint64_t generation = 0;  // renames so far
  // The opens resolving, by the generation they began at, and the notes of the renames since
  // the earliest of them.
  std::multiset<uint64_t> resolving;
  struct Note {
    uint64_t number;
    Prepared move;
  };
  std::deque<Note> notes;
  // Renames up to this one could not be noted (no memory): an open that began before it starts
  // again.
  uint64_t unnotedThrough = 0;
};

}  // namespace tsn
