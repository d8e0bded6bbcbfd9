// The kernel nodes opens came through. libfuse gives each spelling of a name a node of its own
// and sends every request on a node that carries no open (fstat, futimens, a hidden file) as that
// node's path. On a volume whose names ignore case, a rename under another spelling could leave
// an open's node on a path that names another entry, or none: its size, times and pages would
// then be another file's. Each open therefore keeps the path of its node, moved as libfuse moves
// the node, and a change of names that would strand one is refused with EBUSY (Windows too
// refuses to replace or remove an open file):
// - a rename onto an entry open under another spelling;
// - moving or removing an entry, or a folder holding opens, opened under another spelling;
// - a change of case where an open came through the new spelling's own node (that node would
//   be dropped or hidden while the entry stays).
// Opens of hidden files (their name is libfuse's own) stand in no one's way: the bridge answers
// for them by their node's path whatever happens to the names.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fsp/MountedPath.h"
#include "platform/fsp/posix/FuseCalls.h"
#include "platform/fsp/posix/FuseRequest.h"

namespace tsn::sys::fuse_bridge {

namespace {

// The kernel sends a release after close(2) has returned, and another worker may serve it while
// a change of names made right after the close is checked. An open in the way whose release has
// been read is waited for; one whose release may be about to be read, a short while.
constexpr std::chrono::milliseconds kReleaseGrace{200};
constexpr std::chrono::seconds kReleaseLimit{10};

bool AtOrBeneath(std::string_view path, std::string_view top) {
  return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

bool AtOrBeneathFolded(std::u16string_view path, std::u16string_view top) {
  return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == u'\\');
}

bool IsHiddenNode(std::string_view node) {
  return node.substr(node.rfind('/') + 1).starts_with(".fuse_hidden");
}

// One change of names, as the opens see it.
struct Change {
  const FspFileSystemBackend* backend = nullptr;
  std::string_view from;  // renamed or removed; empty: a rename whose source is not known
  std::string_view to;    // the rename's target; empty: a removal
  std::u16string foldedFrom;
  std::u16string foldedTo;
  bool caseOnly = false;  // a rename to another spelling of the same path

  // Whether the open through `node` would be left on a path that names another entry or none.
  bool Strands(const std::string& node) const {
    if (node.empty() || IsHiddenNode(node)) return false;
    // The source's own node moves; other spellings of the same path still name the entry,
    // but the target's own node goes.
    if (caseOnly) return from != to && AtOrBeneath(node, to);
    const std::u16string folded = NameKey(*backend, node);
    const auto elsewhere = [&](std::string_view exact, const std::u16string& foldedTop) {
      return !exact.empty() && !foldedTop.empty() && AtOrBeneathFolded(folded, foldedTop) &&
             !AtOrBeneath(node, exact);
    };
    return elsewhere(from, foldedFrom) || elsewhere(to, foldedTo);
  }
};

int Check(FSP_FILE_SYSTEM* fileSystem, const Change& change) {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(backend.handlesLock);
  for (;;) {
    bool blocked = false;
    bool releasing = true;  // every open in the way is being released
    for (const auto& [raw, handle] : backend.handles) {
      if (!change.Strands(handle->node)) continue;
      blocked = true;
      releasing = releasing && handle->releasing;
    }
    if (!blocked) return 0;
    const auto until =
        start + (releasing ? std::chrono::milliseconds(kReleaseLimit) : kReleaseGrace);
    if (backend.handleGone.wait_until(guard, until) == std::cv_status::timeout) {
      // One last look: the wait may have ended just as the last one went.
      for (const auto& [raw, handle] : backend.handles) {
        if (change.Strands(handle->node)) return -EBUSY;
      }
      return 0;
    }
  }
}

}  // namespace

int CheckRename(FSP_FILE_SYSTEM* fileSystem, const char* from, const char* to) {
  if (to == nullptr) return 0;
  Change change;
  change.backend = BackendOf(fileSystem);
  change.to = to;
  change.foldedTo = NameKey(*change.backend, to);
  if (from != nullptr) {
    change.from = from;
    change.foldedFrom = NameKey(*change.backend, from);
    change.caseOnly = !change.foldedFrom.empty() && change.foldedFrom == change.foldedTo;
  }
  return Check(fileSystem, change);
}

int CheckRemove(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (path == nullptr) return 0;
  Change change;
  change.backend = BackendOf(fileSystem);
  change.from = path;
  change.foldedFrom = NameKey(*change.backend, path);
  return Check(fileSystem, change);
}

bool MoveNodes(FSP_FILE_SYSTEM* fileSystem, const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  const std::string_view top(from);
  bool moved = false;
  std::lock_guard<std::mutex> guard(backend.handlesLock);
  for (const auto& [raw, handle] : backend.handles) {
    if (handle->node.empty() || !AtOrBeneath(handle->node, top)) continue;
    handle->node.replace(0, top.size(), to);
    moved = true;
  }
  return moved;
}

void ForgetNodes(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (path == nullptr) return;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::lock_guard<std::mutex> guard(backend.handlesLock);
  for (const auto& [raw, handle] : backend.handles) {
    if (AtOrBeneath(handle->node, path)) handle->node.clear();
  }
}

void NoteReleasing(FspFileSystemBackend& backend) {
  const KernelRequest& request = CurrentKernelRequest();
  if (request.kind != KernelRequestKind::kRelease) return;
  bool marked = false;
  {
    std::lock_guard<std::mutex> guard(backend.handlesLock);
    auto* raw = reinterpret_cast<OpenHandle*>(static_cast<uintptr_t>(request.handle));
    const auto found = backend.handles.find(raw);
    if (found != backend.handles.end()) marked = found->second->releasing = true;
  }
  if (marked) backend.handleGone.notify_all();  // a check waiting a short while may wait on
}

std::shared_ptr<OpenHandle> OpenThrough(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (path == nullptr) return nullptr;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::lock_guard<std::mutex> guard(backend.handlesLock);
  for (const auto& [raw, handle] : backend.handles) {
    if (handle->node == path) return handle;
  }
  return nullptr;
}

}  // namespace tsn::sys::fuse_bridge
