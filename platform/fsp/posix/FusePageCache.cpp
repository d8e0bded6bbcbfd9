// Whether an open may keep the pages the kernel cached for a file. Without this every open drops
// them, for the bridge cannot see every way a file's data changes: an alias (another spelling of
// a name, FuseNodes.cpp) has pages of its own, so a write through "A" leaves the pages cached
// for "a" as they were. The bridge therefore keeps the set of files whose cached pages are known
// to match the volume, each by its mounted path with case folded (so that all spellings of a
// name are one entry): a file joins it at an open of its entry's own node (its pages are then
// either kept valid or dropped by the kernel) and leaves it when its data or its name changes; a
// rename or a removed folder takes out everything beneath its paths. A change is noted both
// before and after it is made, so that an open deciding while it runs keeps nothing older than
// the change.
//
// An open's path is the one it was opened under; a rename made since (of the file or of a
// folder above it) may have moved it, so a change through an open older than the last rename
// empties the whole set.
#include <string>
#include <utility>

#include "platform/TextCompare.h"
#include "platform/fsp/posix/FuseCalls.h"

namespace tsn::sys::fuse_bridge {

namespace {

// Beyond this many files the set starts again empty (their next opens drop their pages).
constexpr size_t kMaxCoherentPaths = 1u << 16;

void Forget(std::unordered_set<std::u16string>& coherent) {
  // A new set rather than clear(), which would keep and sweep the buckets of a big one.
  if (!coherent.empty()) std::unordered_set<std::u16string>().swap(coherent);
}

bool IsBeneath(const std::u16string& key, const std::u16string& folder) {
  if (key.size() <= folder.size() || key.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == u'\\' || key[folder.size()] == u'\\';
}

}  // namespace

CacheChange FileChange(std::u16string_view mountedPath) {
  return CacheChange{FoldCase(mountedPath), CacheChange::kFile};
}

CacheChange TreeChange(std::u16string_view mountedPath, bool rename) {
  return CacheChange{FoldCase(mountedPath), rename ? CacheChange::kRename : CacheChange::kTree};
}

CacheChange HandleChange(FSP_FILE_SYSTEM* fileSystem, const OpenHandle& handle) {
  if (handle.renamesAtOpen != BackendOf(fileSystem)->renames.load()) {
    return CacheChange{{}, CacheChange::kEverything};
  }
  return FileChange(handle.path);
}

void NoteChange(FSP_FILE_SYSTEM* fileSystem, const CacheChange& change) noexcept {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  backend.changes.fetch_add(1);
  if (change.reach == CacheChange::kRename) backend.renames.fetch_add(1);
  std::lock_guard<std::mutex> guard(backend.cacheLock);
  std::unordered_set<std::u16string>& coherent = backend.coherentPaths;
  if (change.reach == CacheChange::kEverything || change.key.empty()) return Forget(coherent);
  coherent.erase(change.key);
  if (change.reach == CacheChange::kFile) return;
  for (auto it = coherent.begin(); it != coherent.end();) {
    it = IsBeneath(*it, change.key) ? coherent.erase(it) : std::next(it);
  }
}

bool KeepCachedPages(FSP_FILE_SYSTEM* fileSystem, const OpenHandle& handle) noexcept {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  try {
    std::u16string key = FoldCase(handle.path);
    std::lock_guard<std::mutex> guard(backend.cacheLock);
    std::unordered_set<std::u16string>& coherent = backend.coherentPaths;
    if (coherent.count(key) != 0) return true;
    if (coherent.size() >= kMaxCoherentPaths) Forget(coherent);
    coherent.insert(std::move(key));
  } catch (...) {
    // Left out: its next open drops its pages again.
  }
  return false;
}

}  // namespace tsn::sys::fuse_bridge
