// The kernel request a worker thread is serving, as far as the bridge needs to know it: libfuse's
// path calls do not say which request they serve, and a rename libfuse makes to hide a file that
// is still open must be told from a rename the caller asked for.
#pragma once

#include <cstddef>
#include <string_view>

namespace tsn::sys::fuse_bridge {

enum class KernelRequestKind { kOther, kUnlink, kRename };

struct KernelRequest {
  KernelRequestKind kind = KernelRequestKind::kOther;
  std::string_view newName;  // kRename: the final name the caller gave the target
};

// Notes the request held in data for the calling thread (null: none). The note refers to data,
// which must stay unchanged until the next note.
void NoteKernelRequest(const void* data, size_t size);

// The request noted last on the calling thread.
const KernelRequest& CurrentKernelRequest();

}  // namespace tsn::sys::fuse_bridge
