// Reads the kind of a raw kernel request and, for a rename, the target name it carries.
#include "platform/fsp/posix/FuseRequest.h"

#include <linux/fuse.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tsn::sys::fuse_bridge {

namespace {

// One note per worker thread, so each worker sees the request it is serving; its string views
// point into that request's buffer.
thread_local KernelRequest current;

// The two names ("old\0new\0") that follow a rename's fixed part; false when they are cut short.
bool ReadNames(const char* names, size_t size, KernelRequest& request) {
  // Example: "a\0bc\0" with size 5 ends the first name at index 1, so first is 2, the second name
  // is searched in the last 3 bytes, and the names are "a" and "bc".
  const void* end = std::memchr(names, '\0', size);
  if (end == nullptr) return false;
  const size_t first = static_cast<size_t>(static_cast<const char*>(end) - names) + 1;
  const char* second = names + first;
  const void* secondEnd = std::memchr(second, '\0', size - first);
  if (secondEnd == nullptr) return false;
  request.oldName = std::string_view(names, first - 1);
  request.newName =
      std::string_view(second, static_cast<size_t>(static_cast<const char*>(secondEnd) - second));
  return true;
}

}  // namespace

void NoteKernelRequest(const void* data, size_t size) {
  // Reset first, so a request that is cut short or of another kind reads as kOther rather than as
  // the one before.
  current = KernelRequest{};
  fuse_in_header header{};
  if (data == nullptr || size < sizeof header) return;
  std::memcpy(&header, data, sizeof header);
  // A read shorter than the header's len wins, so no byte past the buffer is read.
  size = std::min<size_t>(size, header.len);
  // Extensions are counted in 8-byte units and follow the body; they are cut off so the names end
  // where the body does, and a count larger than the body leaves the note empty.
  const size_t extensions = size_t{header.total_extlen} * 8;
  if (extensions > size - sizeof header) return;
  size -= extensions;
  const char* body = static_cast<const char*>(data) + sizeof header;
  const size_t bodySize = size - sizeof header;
  size_t fixed = 0;
  switch (header.opcode) {
    case FUSE_UNLINK: current.kind = KernelRequestKind::kUnlink; return;
    case FUSE_LOOKUP: current.kind = KernelRequestKind::kLookup; return;
    case FUSE_GETATTR:
    case FUSE_SETATTR:
    case FUSE_OPEN:
    case FUSE_OPENDIR: current.kind = KernelRequestKind::kOnNode; return;
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR: {
      fuse_release_in release{};
      if (bodySize < sizeof release) return;
      std::memcpy(&release, body, sizeof release);
      current.kind = KernelRequestKind::kRelease;
      current.handle = release.fh;
      return;
    }
    // Only the size of the fixed part before the names differs between the two renames.
    case FUSE_RENAME: fixed = sizeof(fuse_rename_in); break;
    case FUSE_RENAME2: fixed = sizeof(fuse_rename2_in); break;
    default: return;
  }
  if (bodySize < fixed) return;
  current.kind = KernelRequestKind::kRename;
  uint64_t newFolder = 0;  // both fixed parts begin with the target's folder
  std::memcpy(&newFolder, body, sizeof newFolder);
  // The header's node is the source folder, so a match means the entry stays in its folder.
  current.sameFolder = newFolder == header.nodeid;
  // Names cut short keep the kind but give no target name.
  if (!ReadNames(body + fixed, bodySize - fixed, current)) current.newName = {};
}

// Valid until the next note on the same thread.
const KernelRequest& CurrentKernelRequest() { return current; }

}  // namespace tsn::sys::fuse_bridge
