// The memory of translated folders: for a mounted folder path ("\a\b") that a translation found
// on disk as a folder, the backing path it found, so that the next request below that folder
// starts there instead of reading every folder on the way again.
//
// What it holds stays true through what this process does, because every move or removal of a
// folder through the drive drops the entries at and below that folder's backing path. A
// translation that began before such a drop may have read the folders as they were before it:
// what it found is kept only when no drop happened since it began (the memo's epoch).
//
// What happens behind the drive's back is checked by each walk that starts from a remembered
// folder: the memory keeps the folder's identity (volume and entry number) from the read that
// found it, and the walk reads the folder again before it goes below it. Both reads reach the
// folder beneath the held backing folder (sys::BackingRoot): a link on the way fails the read,
// and a link in the folder's own place is never followed. A failed read, a link, a non-folder,
// nothing or another folder there makes the memory forget it, and the walk starts again from
// the root, which refuses a link on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ThreadSafety.h"

namespace tsn {

class TranslatedFolderMemo {
 public:
  explicit TranslatedFolderMemo(size_t maxFolders) : maxFolders_(maxFolders) {}
  TranslatedFolderMemo(const TranslatedFolderMemo&) = delete;
  TranslatedFolderMemo& operator=(const TranslatedFolderMemo&) = delete;

  // Read before the first look at the disk of a translation, handed back to Remember.
  uint64_t Epoch() TSN_EXCLUDES(lock_);
  // A remembered folder: its backing path (as the translation builds it, not in long-path form)
  // and the identity of the entry found there.
  struct Found {
    std::u16string backing;
    uint64_t volumeId = 0;
    uint64_t fileId = 0;
  };
  // What is known of a mounted folder path, when it is.
  std::optional<Found> Find(std::u16string_view mountedFolder) TSN_EXCLUDES(lock_);
  // Keeps what a translation that began at `epoch` found, unless a folder moved or went since.
  // `longBacking` is `found.backing` in long-path form, what Forget is called with.
  void Remember(std::u16string_view mountedFolder, Found found, std::u16string longBacking,
                uint64_t epoch) TSN_EXCLUDES(lock_);
  // A backing folder moved or removed (long-path form): what is known at and below it goes, and
  // translations under way keep nothing of what they found.
  void ForgetTree(const std::u16string& longFolder) TSN_EXCLUDES(lock_);
  // One entry found stale by a translation: it goes, and with it everything below it.
  void ForgetStale(std::u16string_view mountedFolder) TSN_EXCLUDES(lock_);

  size_t Count() TSN_EXCLUDES(lock_);

 private:
  struct Known {
    Found found;
    std::u16string longBacking;
  };
  void ForgetTreeLocked(const std::u16string& longFolder) TSN_REQUIRES(lock_);

  const size_t maxFolders_;
  Mutex lock_;
  uint64_t epoch_ TSN_GUARDED_BY(lock_) = 0;
  std::unordered_map<std::u16string, Known> known_ TSN_GUARDED_BY(lock_);
};

}  // namespace tsn
