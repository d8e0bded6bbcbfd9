// Whether an open may keep the pages the kernel cached for a file. Without this every open drops
// them, for the bridge cannot see every way a file's data changes: libfuse gives each spelling
// of a name a node of its own, so a write through "A" leaves the pages cached for "a" as they
// were. The bridge therefore keeps the set of paths whose cached pages are known to match the
// volume: a path joins it at an open (its pages are then either kept valid or dropped by the
// kernel), and every change to the volume's data or names empties it. A change is noted both
// before and after it is made, so that an open deciding while it runs keeps nothing older than
// the change.
#include <string>

#include "platform/fsp/posix/FuseCalls.h"

namespace tsn::sys::fuse_bridge {

namespace {

// Beyond this many paths the set starts again empty (their next opens drop their pages).
constexpr size_t kMaxCoherentPaths = 1u << 16;

}  // namespace

void NoteChange(FSP_FILE_SYSTEM* fileSystem) noexcept {
  FspFileSystemBackend& backend = *fileSystem->Backend;
  std::lock_guard<std::mutex> guard(backend.cacheLock);
  // A new set rather than clear(), which would keep and sweep the buckets of a big one.
  if (!backend.coherentPaths.empty()) std::unordered_set<std::string>().swap(backend.coherentPaths);
}

bool KeepCachedPages(FSP_FILE_SYSTEM* fileSystem, const std::string& path) noexcept {
  FspFileSystemBackend& backend = *fileSystem->Backend;
  std::lock_guard<std::mutex> guard(backend.cacheLock);
  std::unordered_set<std::string>& coherent = backend.coherentPaths;
  if (coherent.count(path) != 0) return true;
  if (coherent.size() >= kMaxCoherentPaths) std::unordered_set<std::string>().swap(coherent);
  try {
    coherent.insert(path);
  } catch (...) {
    // Left out: its next open drops its pages again.
  }
  return false;
}

}  // namespace tsn::sys::fuse_bridge
