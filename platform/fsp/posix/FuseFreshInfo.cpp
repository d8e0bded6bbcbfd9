// The attributes an operation has just answered with, handed to the getattr that libfuse makes
// right after it on the same thread (after a create and after an attribute change), so that the
// file system is not asked for them a second time.
#include "platform/fsp/posix/FuseCalls.h"

namespace tsn::sys::fuse_bridge {
namespace {

struct FreshInfo {
  bool held = false;
  const OpenHandle* handle = nullptr;  // the open it describes, or null for `path`
  std::string path;
  FSP_FSCTL_FILE_INFO info{};
};

thread_local FreshInfo fresh;

}  // namespace

void KeepFreshInfo(const OpenHandle* handle, const char* path, const FSP_FSCTL_FILE_INFO& info) {
  fresh.held = false;
  if (handle == nullptr && path == nullptr) return;
  fresh.handle = handle;
  fresh.path = handle == nullptr ? path : "";
  fresh.info = info;
  fresh.held = true;
}

void DropFreshInfo() { fresh.held = false; }

bool TakeFreshInfo(const OpenHandle* handle, const char* path, FSP_FSCTL_FILE_INFO& info) {
  const bool match = fresh.held && (handle != nullptr ? fresh.handle == handle
                                                      : fresh.handle == nullptr && path != nullptr &&
                                                            fresh.path == path);
  fresh.held = false;
  if (match) info = fresh.info;
  return match;
}

}  // namespace tsn::sys::fuse_bridge
