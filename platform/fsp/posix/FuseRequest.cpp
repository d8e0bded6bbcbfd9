// Reads the kind of a raw kernel request and, for a rename, the target name it carries.
#include "platform/fsp/posix/FuseRequest.h"

#include <linux/fuse.h>

#include <algorithm>
#include <cstring>

namespace tsn::sys::fuse_bridge {

namespace {

thread_local KernelRequest current;

// The second of the two names ("old\0new\0") that follow a rename's fixed part.
std::string_view SecondName(const char* names, size_t size) {
  const void* end = std::memchr(names, '\0', size);
  if (end == nullptr) return {};
  const size_t first = static_cast<size_t>(static_cast<const char*>(end) - names) + 1;
  const char* second = names + first;
  const void* secondEnd = std::memchr(second, '\0', size - first);
  if (secondEnd == nullptr) return {};
  return std::string_view(second, static_cast<size_t>(static_cast<const char*>(secondEnd) - second));
}

}  // namespace

void NoteKernelRequest(const void* data, size_t size) {
  current = KernelRequest{};
  fuse_in_header header{};
  if (data == nullptr || size < sizeof header) return;
  std::memcpy(&header, data, sizeof header);
  size = std::min<size_t>(size, header.len);
  const size_t extensions = size_t{header.total_extlen} * 8;
  if (extensions > size - sizeof header) return;
  size -= extensions;
  const char* body = static_cast<const char*>(data) + sizeof header;
  const size_t bodySize = size - sizeof header;
  size_t fixed = 0;
  switch (header.opcode) {
    case FUSE_UNLINK: current.kind = KernelRequestKind::kUnlink; return;
    case FUSE_RENAME: fixed = sizeof(fuse_rename_in); break;
    case FUSE_RENAME2: fixed = sizeof(fuse_rename2_in); break;
    default: return;
  }
  if (bodySize < fixed) return;
  current.kind = KernelRequestKind::kRename;
  current.newName = SecondName(body + fixed, bodySize - fixed);
}

const KernelRequest& CurrentKernelRequest() { return current; }

}  // namespace tsn::sys::fuse_bridge
