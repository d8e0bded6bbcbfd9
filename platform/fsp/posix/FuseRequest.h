// The kernel request a worker thread is serving, as far as the bridge needs to know it: libfuse's
// path calls do not say which request they serve, and a rename libfuse makes to hide a file that
// is still open must be told from a rename the caller asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tsn::sys::fuse_bridge {

// kLookup: a name looked up in a folder. kOnNode: a request the kernel sends on a node it holds
// for a name it looked up before (getattr, setattr, open, opendir), which may be out of date.
enum class KernelRequestKind { kOther, kUnlink, kRename, kRelease, kLookup, kOnNode };

struct KernelRequest {
  KernelRequestKind kind = KernelRequestKind::kOther;
  std::string_view oldName;  // kRename: the final name of the entry renamed
  std::string_view newName;  // kRename: the final name the caller gave the target
  bool sameFolder = false;   // kRename: both names are in one folder
  uint64_t handle = 0;       // kRelease: the open released (fuse_file_info::fh)
};

// Notes the request held in data for the calling thread (null: none). The note refers to data,
// which must stay unchanged until the next note.
void NoteKernelRequest(const void* data, size_t size);

// The request noted last on the calling thread.
const KernelRequest& CurrentKernelRequest();

}  // namespace tsn::sys::fuse_bridge
