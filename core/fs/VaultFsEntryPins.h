// Entries kept in place while an operation uses their backing paths outside fcbLock, and the
// renames made lately, so that an open that resolved its path before one of them can tell.
//
// An operation that reads a context's paths under fcbLock and then acts on the backing folder
// by those paths (sets times, reads an entry, removes a folder, opens a file) pins the entry
// for that long; a rename that would move, replace or remove a pinned entry (or a folder above
// one) waits until it is let go, before its first change on disk. An open pins the paths it
// resolved once it knows that no rename since its start reached them, else it starts again:
// from then on until it hands the context out, the rename of its entry waits as well.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

#include "platform/ThreadSafety.h"

namespace tsn {

// Every method needs fcbLock: the caller holds it through `guard` or declares it.
class EntryPins {
 public:
  using Pin = std::multiset<std::u16string>::iterator;

  Pin PinLocked(const std::u16string& entry) { return pinned.insert(entry); }
  void UnpinLocked(Pin pin);
  // Waits until no entry at or below any of `paths` is pinned, letting fcbLock go meanwhile;
  // false when one still is at `deadline`.
  bool WaitUnpinnedLocked(MutexLock& guard, std::initializer_list<const std::u16string*> paths,
                          std::chrono::steady_clock::time_point deadline);

  // How many renames have moved an entry so far.
  uint64_t GenerationLocked() const { return generation; }
  // A rename's note, made before its entry moves; Note records it without a failure once the
  // entry has moved. `reached`: the entry that left (its shell folder for a shell) and the
  // paths it went to or replaced.
  struct Prepared {
    std::array<std::u16string, 3> reached;
  };
  void NoteLocked(Prepared& move) noexcept;
  // Whether a rename noted since `since` reached `entry` or a folder above it; true as well when
  // the notes no longer go back that far.
  bool MovedSinceLocked(uint64_t since, const std::u16string& entry) const;

 private:
  bool AnyPinnedLocked(std::initializer_list<const std::u16string*> paths) const;

  std::multiset<std::u16string> pinned;
  int renamesWaiting = 0;
  std::condition_variable unpinned;
  uint64_t generation = 0;
  static constexpr size_t kNotes = 64;
  std::array<Prepared, kNotes> notes;  // the note of rename n at n % kNotes
};

}  // namespace tsn
