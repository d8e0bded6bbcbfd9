/*
 * Keeps each open record behind fuse_file_info::fh: Adopt registers it in the backend's handle
 * table and on its node, and Disown takes it back out, both taking nodesLock before handlesLock.
 * Cleanup and Close are called through wrappers that swallow exceptions. PrivateOpen and
 * FileTarget supply a context when the kernel names no open. FillStat turns volume file
 * information into what stat reports.
 */
#include "platform/fsp/posix/FuseCalls.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/TextCompare.h"
#include "platform/fsp/FileTime.h"
#include "platform/fsp/MountedPath.h"

namespace tsn::sys::fuse_bridge {

OpenHandle* HandleOf(const fuse_file_info* fi) {
  // fh holds the record's address as an integer; 0, which Disown writes, means no record.
  return fi != nullptr ? reinterpret_cast<OpenHandle*>(static_cast<uintptr_t>(fi->fh)) : nullptr;
}

OpenHandle::~OpenHandle() {
  // Only a released record closes its context here; a record dropped inside Adopt's failure path
  // is closed by Adopt instead.
  if (released.load()) CallClose(fileSystem, context);
}

void Adopt(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi, std::unique_ptr<OpenHandle> handle,
           fuse_ino_t node) {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  // Kept apart: a failed insertion frees the record before the context is closed.
  const PVOID context = handle->context;
  handle->fileSystem = fileSystem;
  OpenHandle* raw = handle.get();
  try {
    std::shared_ptr<OpenHandle> shared(std::move(handle));
    // Same lock order as Disown, nodesLock then handlesLock, so the two cannot deadlock.
    std::lock_guard<std::mutex> nodes(backend.nodesLock);
    {
      std::lock_guard<std::mutex> guard(backend.handlesLock);
      backend.handles.emplace(raw, shared);
    }
    raw->node = FindNodeLocked(backend, node);
    if (raw->node != nullptr) {
      try {
        AddOpenLocked(*raw->node, shared);
      } catch (...) {
        std::lock_guard<std::mutex> guard(backend.handlesLock);
        backend.handles.erase(raw);
        throw;
      }
    }
  } catch (...) {
    CallClose(fileSystem, context);  // the open fails as a whole
    throw;
  }
  // Written only once everything succeeded, so a failed Adopt leaves fi untouched.
  fi->fh = reinterpret_cast<uintptr_t>(raw);
}

std::shared_ptr<OpenHandle> Disown(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi) {
  OpenHandle* raw = HandleOf(fi);
  if (raw == nullptr) return nullptr;
  // Cleared first so that a second Disown of the same fi returns null.
  fi->fh = 0;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::shared_ptr<OpenHandle> handle;
  {
    std::lock_guard<std::mutex> nodes(backend.nodesLock);
    {
      std::lock_guard<std::mutex> guard(backend.handlesLock);
      const auto found = backend.handles.find(raw);
      if (found == backend.handles.end()) return nullptr;
      handle = std::move(found->second);
      backend.handles.erase(found);
    }
    if (handle->node != nullptr) {
      RemoveOpenLocked(backend, *handle->node, handle.get());
      handle->node = nullptr;
    }
  }
  // The caller may not be the last holder: a NodeView's open can keep the record, and its context
  // is closed when that holder lets go.
  return handle;
}

std::optional<std::u16string> Mounted(const std::string& path) { return MountedPathFromPosix(path); }

int RefusedPath(const std::string& path) { return HasOverlongSegment(path) ? -ENAMETOOLONG : -EINVAL; }

// Cleanup and Close have no result to report: an exception from them is dropped, and the
// operation that called them goes on with its own result.
void CallCleanup(FSP_FILE_SYSTEM* fileSystem, PVOID context, PWSTR fileName, ULONG flags) {
  if (fileSystem->Interface->Cleanup == nullptr) return;
  try {
    fileSystem->Interface->Cleanup(fileSystem, context, fileName, flags);
  } catch (...) {
  }
}

void CallClose(FSP_FILE_SYSTEM* fileSystem, PVOID context) {
  if (fileSystem->Interface->Close == nullptr) return;
  try {
    fileSystem->Interface->Close(fileSystem, context);
  } catch (...) {
  }
}

NTSTATUS PrivateOpen::Open(std::u16string& path, UINT32 createOptions, UINT32 grantedAccess) {
  // Any earlier open of this object is closed first, so reusing it leaks no context; open_ becomes
  // true only on success, which makes Close a no-op otherwise.
  Close();
  const NTSTATUS status = Call(fileSystem_, &Interface::Open, path.data(), createOptions,
                               grantedAccess, &context_, &info_);
  open_ = NT_SUCCESS(status);
  return status;
}

void PrivateOpen::Close() {
  if (!open_) return;
  open_ = false;
  CallClose(fileSystem_, context_);
}

NTSTATUS QueryByName(FSP_FILE_SYSTEM* fileSystem, std::u16string& path, FSP_FSCTL_FILE_INFO* info) {
  if (const FspFileInfoQuery query = BackendOf(fileSystem)->query.load()) {
    return query(fileSystem, path.data(), info);
  }
  // Without an installed query, a temporary open with FILE_READ_ATTRIBUTES, closed when it leaves
  // scope.
  PrivateOpen open(fileSystem);
  const NTSTATUS status = open.Open(path, 0, FILE_READ_ATTRIBUTES);
  if (NT_SUCCESS(status)) *info = open.Info();
  return status;
}

namespace {

timespec ToTimespec(uint64_t fileTime) {
  const UnixTime time = UnixTimeFromFileTime(fileTime);
  timespec out{};
  out.tv_sec = static_cast<time_t>(time.seconds);
  out.tv_nsec = static_cast<long>(time.nanoseconds);
  return out;
}

}  // namespace

uid_t OwnerUid() {
  // A function-local static: asked once, on the first call, and initialised thread-safely.
  static const uid_t uid = getuid();
  return uid;
}

gid_t OwnerGid() {
  static const gid_t gid = getgid();
  return gid;
}

void FillStat(const FSP_FILE_SYSTEM& fileSystem, const FSP_FSCTL_FILE_INFO& info, struct stat* st) {
  *st = {};
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    st->st_mode = S_IFDIR | 0700;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600);
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(
        std::min<uint64_t>(info.FileSize, std::numeric_limits<off_t>::max()));
  }
  st->st_uid = OwnerUid();
  st->st_gid = OwnerGid();
  const FSP_FSCTL_VOLUME_PARAMS& params = BackendOf(&fileSystem)->volumeParams;
  // E.g. SectorSize 512 and 8 sectors per unit give 4096; a SectorSize of 0 gives 0, which falls
  // back to 4096.
  const unsigned block = unsigned{params.SectorSize} * std::max<unsigned>(params.SectorsPerAllocationUnit, 1);
  st->st_blksize = block != 0 ? block : 4096;
  // Counts 512-byte units rounded up: an AllocationSize of 1000 gives 1 + 1 = 2.
  st->st_blocks = static_cast<blkcnt_t>(std::min<uint64_t>(info.AllocationSize / 512 + (info.AllocationSize % 512 != 0),
                                                           std::numeric_limits<blkcnt_t>::max()));
  st->st_atim = ToTimespec(info.LastAccessTime);
  st->st_mtim = ToTimespec(info.LastWriteTime);
  // A ChangeTime of 0 is taken as unset and reported as the last write time.
  st->st_ctim = ToTimespec(info.ChangeTime != 0 ? info.ChangeTime : info.LastWriteTime);
}

NTSTATUS FileTarget::Resolve(const NodeView& node, const fuse_file_info* fi, UINT32 createOptions,
                             UINT32 grantedAccess) {
  // Tried in order: the open in fi, then an open held through the node (held_ keeps it alive),
  // then a fresh open of the path.
  if ((handle_ = HandleOf(fi)) != nullptr) {
    context_ = handle_->context;
    return STATUS_SUCCESS;
  }
  if ((held_ = node.open) != nullptr) {
    context_ = held_->context;
    return STATUS_SUCCESS;
  }
  // An unlinked node with no open left has no path to open.
  if (node.unlinked) return STATUS_FILE_DELETED;
  std::optional<std::u16string> mounted = Mounted(node.path);
  // The same split as RefusedPath, in NT statuses.
  if (!mounted) return HasOverlongSegment(node.path) ? STATUS_NAME_TOO_LONG : STATUS_OBJECT_NAME_INVALID;
  const NTSTATUS status = open_.Open(*mounted, createOptions, grantedAccess);
  if (!NT_SUCCESS(status)) return status;
  opened_ = true;
  context_ = open_.Context();
  return STATUS_SUCCESS;
}

}  // namespace tsn::sys::fuse_bridge
