#include "core/fs/paths/FolderMemo.h"

#include <utility>

#include "platform/Path.h"

namespace tsn {

uint64_t TranslatedFolderMemo::Epoch() {
  MutexLock guard(lock_);
  return epoch_;
}

std::optional<TranslatedFolderMemo::Found> TranslatedFolderMemo::Find(
    std::u16string_view mountedFolder) {
  const std::u16string key(mountedFolder);
  MutexLock guard(lock_);
  const auto found = known_.find(key);
  if (found == known_.end()) return std::nullopt;
  return found->second.found;
}

void TranslatedFolderMemo::Remember(std::u16string_view mountedFolder, Found found,
                                    std::u16string longBacking, uint64_t epoch) {
  std::u16string key(mountedFolder);
  MutexLock guard(lock_);
  if (epoch != epoch_) return;  // a folder moved or went since the translation read its way
  // Full: what is there goes at once rather than one by one; a translation fills it again in
  // one read per folder.
  if (known_.size() >= maxFolders_ && known_.find(key) == known_.end()) known_.clear();
  known_.insert_or_assign(std::move(key), Known{std::move(found), std::move(longBacking)});
}

void TranslatedFolderMemo::ForgetTree(const std::u16string& longFolder) {
  MutexLock guard(lock_);
  ForgetTreeLocked(longFolder);
}

void TranslatedFolderMemo::ForgetStale(std::u16string_view mountedFolder) {
  const std::u16string key(mountedFolder);
  MutexLock guard(lock_);
  const auto found = known_.find(key);
  if (found == known_.end()) return;
  const std::u16string longFolder = found->second.longBacking;
  ForgetTreeLocked(longFolder);
}

void TranslatedFolderMemo::ForgetTreeLocked(const std::u16string& longFolder) {
  ++epoch_;
  for (auto it = known_.begin(); it != known_.end();) {
    if (sys::IsSameOrBelow(it->second.longBacking, longFolder)) {
      it = known_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TranslatedFolderMemo::Count() {
  MutexLock guard(lock_);
  return known_.size();
}

}  // namespace tsn
