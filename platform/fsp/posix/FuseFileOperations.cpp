// FUSE operations on opened files: open, create, read, write, size, flush, close, times, owner.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/fsp/FileTime.h"
#include "platform/fsp/MountedPath.h"
#include "platform/fsp/posix/FuseCalls.h"
#include "platform/fsp/posix/FuseOperations.h"

namespace tsn::sys::fuse_bridge {

namespace {

UINT32 AccessFor(int flags) {
  UINT32 access = FILE_READ_ATTRIBUTES;
  const int mode = flags & O_ACCMODE;
  if (mode == O_RDONLY || mode == O_RDWR) access |= FILE_READ_DATA;
  if (mode == O_WRONLY || mode == O_RDWR) access |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
  return access;
}

// Completes an open of a file: refuses a directory, empties the file for O_TRUNC, and hands the
// record to the kernel. Closes the context on failure. Pages are kept only for an entry's own
// node whose file did not change since they were read; an alias keeps none.
int FinishOpen(FSP_FILE_SYSTEM* fileSystem, std::unique_ptr<OpenHandle> handle, fuse_file_info* fi,
               FSP_FSCTL_FILE_INFO& info, fuse_ino_t node, bool alias) {
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CallClose(fileSystem, handle->context);
    return -EISDIR;
  }
  const bool truncate = (fi->flags & O_TRUNC) != 0;
  if (truncate) {
    ChangeScope change(fileSystem, HandleChange(fileSystem, *handle));
    const NTSTATUS status = Call(fileSystem, &Interface::Overwrite, handle->context, UINT32{0},
                                 BOOLEAN{0}, UINT64{0}, &info);
    if (!NT_SUCCESS(status)) {
      CallClose(fileSystem, handle->context);
      return Fail(status);
    }
    handle->modified = true;
  }
  fi->direct_io = 0;
  // An alias's pages are not the entry's: its open neither keeps them nor vouches for them.
  const bool keep = !alias && KeepCachedPages(fileSystem, *handle);
  fi->keep_cache = keep && !truncate ? 1 : 0;
  Adopt(fileSystem, fi, std::move(handle), node);
  return 0;
}

// Made before its open, so that a rename made meanwhile counts as made since.
std::unique_ptr<OpenHandle> NewHandle(FSP_FILE_SYSTEM* fileSystem, const std::u16string& path,
                                      int flags) {
  auto handle = std::make_unique<OpenHandle>();
  handle->renamesAtOpen = BackendOf(fileSystem)->renames.load();
  handle->path = path;
  handle->append = (flags & O_APPEND) != 0;
  return handle;
}

UINT64 FileTimeArgument(const timespec& time, bool now) {
  if (now) {
    timespec current{};
    clock_gettime(CLOCK_REALTIME, &current);
    return FileTimeFromUnix(current.tv_sec, current.tv_nsec);
  }
  return FileTimeFromUnix(time.tv_sec, time.tv_nsec);
}

ULONG TransferLength(size_t size) { return static_cast<ULONG>(std::min<size_t>(size, INT_MAX)); }

// What a read hands the kernel, kept per worker so that a 1 MiB read allocates nothing.
thread_local std::vector<char> readBuffer;

}  // namespace

void OpOpen(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Serve(req, "open", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    ReadingNames names(fileSystem);
    NodeView view;
    std::optional<std::u16string> mounted;
    // An existing entry opens whatever its name: a vault filled elsewhere may hold names that
    // Windows takes for devices ("nul.txt"); only a new entry is refused one (create, rename).
    if (const int refused = OpenablePath(*BackendOf(fileSystem), node, view, mounted)) return refused;
    std::unique_ptr<OpenHandle> handle = NewHandle(fileSystem, *mounted, fi->flags);
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = Call(fileSystem, &Interface::Open, mounted->data(),
                                 FILE_NON_DIRECTORY_FILE, AccessFor(fi->flags), &handle->context, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    const int result = FinishOpen(fileSystem, std::move(handle), fi, info, node, view.alias);
    if (result != 0) return result;
    fuse_reply_open(req, fi);
    return kAnswered;
  });
}

void OpCreate(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t mode, fuse_file_info* fi) {
  Serve(req, "create", folder, name, [&](FSP_FILE_SYSTEM* fileSystem) {
    if (!S_ISREG(mode)) return -EPERM;
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    ReadingNames names(fileSystem);
    NodeView view;
    if (!ViewNode(backend, folder, view) || view.unlinked) return -ENOENT;
    const std::string path = ChildPath(view.path, name);
    std::optional<std::u16string> mounted = Mounted(path);
    if (!mounted) return RefusedPath(path);
    if (!IsPortableNewName(name)) return -EINVAL;
    std::unique_ptr<OpenHandle> handle = NewHandle(fileSystem, *mounted, fi->flags);
    FSP_FSCTL_FILE_INFO info{};
    NTSTATUS status;
    {
      ChangeScope change(fileSystem, FileChange(*mounted));
      status = Call(fileSystem, &Interface::Create, mounted->data(), FILE_NON_DIRECTORY_FILE,
                    AccessFor(fi->flags), FILE_ATTRIBUTE_NORMAL, PSECURITY_DESCRIPTOR{nullptr},
                    UINT64{0}, &handle->context, &info);
    }
    bool made = NT_SUCCESS(status);
    if (status == STATUS_OBJECT_NAME_COLLISION && (fi->flags & O_EXCL) == 0) {
      // Made by someone else since the kernel looked: open it as open(2) without O_EXCL would.
      status = Call(fileSystem, &Interface::Open, mounted->data(), FILE_NON_DIRECTORY_FILE,
                    AccessFor(fi->flags), &handle->context, &info);
    }
    if (!NT_SUCCESS(status)) return Fail(status);
    // The entry's node: a new one for a file made here. Until the record is handed on, the
    // context is closed here on any failure.
    fuse_entry_param entry{};
    bool alias = false;
    try {
      std::lock_guard<std::mutex> guard(backend.nodesLock);
      Node* parent = FindNodeLocked(backend, folder);
      if (parent == nullptr || parent->unlinked) {
        CallClose(fileSystem, handle->context);
        return -ENOENT;
      }
      if (made) EntryGoneLocked(backend, *parent, name);
      Node* answered = AnswerLocked(backend, *parent, name, false, true);
      entry = EntryOf(*fileSystem, *answered, info);
      alias = answered->alias;
    } catch (...) {
      CallClose(fileSystem, handle->context);
      throw;
    }
    if (made) {
      handle->modified = true;
      fi->flags &= ~O_TRUNC;  // a new file is empty already
    }
    const int result = FinishOpen(fileSystem, std::move(handle), fi, info, entry.ino, alias);
    if (result != 0) {
      std::lock_guard<std::mutex> guard(backend.nodesLock);
      if (Node* known = FindNodeLocked(backend, entry.ino)) ForgetLocked(backend, *known, 1);
      return result;
    }
    const ino_t shown = entry.attr.st_ino;
    FillStat(*fileSystem, info, &entry.attr);
    entry.attr.st_ino = shown;
    fuse_reply_create(req, &entry, fi);
    return kAnswered;
  });
}

void OpRead(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi) {
  Serve(req, "read", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr || offset < 0) return -EINVAL;
    ULONG transferred = 0;
    const ULONG length = TransferLength(size);
    if (readBuffer.size() < length) readBuffer.resize(length);
    const NTSTATUS status = Call(fileSystem, &Interface::Read, handle->context,
                                 PVOID{readBuffer.data()}, static_cast<UINT64>(offset), length,
                                 &transferred);
    if (status == STATUS_END_OF_FILE) transferred = 0;
    else if (!NT_SUCCESS(status)) return Fail(status);
    fuse_reply_buf(req, readBuffer.data(), std::min(transferred, length));
    return kAnswered;
  });
}

void OpWrite(fuse_req_t req, fuse_ino_t node, const char* buffer, size_t size, off_t offset,
             fuse_file_info* fi) {
  Serve(req, "write", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr || offset < 0) return -EINVAL;
    ULONG transferred = 0;
    const ULONG length = TransferLength(size);
    FSP_FSCTL_FILE_INFO info{};
    handle->modified = true;
    ChangeScope change(fileSystem, HandleChange(fileSystem, *handle));
    const NTSTATUS status =
        Call(fileSystem, &Interface::Write, handle->context, PVOID(const_cast<char*>(buffer)),
             static_cast<UINT64>(offset), length, BOOLEAN{handle->append}, BOOLEAN{0},
             &transferred, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    fuse_reply_write(req, std::min(transferred, length));
    return kAnswered;
  });
}

// Size, times, mode and owner, through the open the kernel names, one through the node, or an
// open of the node's path. Permission bits have no place in the volume (accepted, nothing
// changes); everything belongs to the current user, and only a change to that owner is accepted.
void OpSetattr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int toSet, fuse_file_info* fi) {
  Serve(req, "setattr", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    if ((toSet & FUSE_SET_ATTR_UID) != 0 && attr->st_uid != OwnerUid()) return -EPERM;
    if ((toSet & FUSE_SET_ATTR_GID) != 0 && attr->st_gid != OwnerGid()) return -EPERM;
    const bool size = (toSet & FUSE_SET_ATTR_SIZE) != 0;
    const bool times = (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0;
    if (size && attr->st_size < 0) return -EINVAL;
    NodeView view;
    if (!ViewNode(backend, node, view)) return -ENOENT;
    if (HandleOf(fi) == nullptr && view.open == nullptr && view.unlinked) return -ESTALE;
    FileTarget target(fileSystem);
    UINT32 access = FILE_READ_ATTRIBUTES;
    if (size) access |= FILE_WRITE_DATA;
    if (times) access |= FILE_WRITE_ATTRIBUTES;
    NTSTATUS status = target.Resolve(view, fi, size ? FILE_NON_DIRECTORY_FILE : 0, access);
    if (!NT_SUCCESS(status)) return Fail(status);
    if (size && target.IsDirectory()) return -EISDIR;
    FSP_FSCTL_FILE_INFO info{};
    if (size) {
      OpenHandle* handle = target.Handle() != nullptr ? target.Handle() : view.open.get();
      if (handle != nullptr) handle->modified = true;
      ChangeScope change(fileSystem, handle != nullptr ? HandleChange(fileSystem, *handle)
                                     : !view.path.empty() ? FileChange(Mounted(view.path).value_or(u""))
                                                          : CacheChange{{}, CacheChange::kEverything});
      status = Call(fileSystem, &Interface::SetFileSize, target.Context(),
                    static_cast<UINT64>(attr->st_size), BOOLEAN{0}, &info);
      if (!NT_SUCCESS(status)) return Fail(status);
    }
    if (times) {
      const UINT64 accessTime = (toSet & FUSE_SET_ATTR_ATIME) == 0 ? 0
          : FileTimeArgument(attr->st_atim, (toSet & FUSE_SET_ATTR_ATIME_NOW) != 0);
      const UINT64 writeTime = (toSet & FUSE_SET_ATTR_MTIME) == 0 ? 0
          : FileTimeArgument(attr->st_mtim, (toSet & FUSE_SET_ATTR_MTIME_NOW) != 0);
      status = Call(fileSystem, &Interface::SetBasicInfo, target.Context(), UINT32{0}, UINT64{0},
                    accessTime, writeTime, UINT64{0}, &info);
      if (!NT_SUCCESS(status)) return Fail(status);
    }
    if (!size && !times) {
      status = Call(fileSystem, &Interface::GetFileInfo, target.Context(), &info);
      if (!NT_SUCCESS(status)) return Fail(status);
    }
    struct stat st {};
    FillStat(*fileSystem, info, &st);
    st.st_ino = view.shownIno;
    if (view.unlinked) st.st_nlink = 0;
    fuse_reply_attr(req, &st, NodeTimeout(backend, view.alias));
    return kAnswered;
  });
}

void OpFsync(fuse_req_t req, fuse_ino_t node, int /*dataOnly*/, fuse_file_info* fi) {
  Serve(req, "fsync", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr) return -EINVAL;
    FSP_FSCTL_FILE_INFO info{};
    return Fail(Call(fileSystem, &Interface::Flush, handle->context, &info));
  });
}

// Every close(2) of a descriptor: what its file holds in memory is written back, so that the
// close reports what could not be kept; the release that follows has no result to give. A file
// changed through another spelling than its entry's own is shown anew under that one.
void OpFlush(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Serve(req, "flush", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr || !handle->modified) return 0;
    EntryChangedThroughAlias(*BackendOf(fileSystem), *handle);
    const FspFileWriteBack writeBack = BackendOf(fileSystem)->writeBack.load();
    if (writeBack == nullptr) return 0;
    return Fail(writeBack(fileSystem, handle->context));
  });
}

// The last close of an open (files and directories alike): Cleanup, then Close.
void OpRelease(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Serve(req, "release", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    NodeView view;
    const bool known = ViewNode(backend, node, view);
    std::shared_ptr<OpenHandle> handle = Disown(fileSystem, fi);
    if (handle == nullptr) return 0;
    // Closed when the last holder lets go: here, or a request on its node still using it;
    // also when what follows runs out of memory.
    handle->released = true;
    if (!backend.volumeParams.PostCleanupWhenModifiedOnly || handle->modified) {
      std::optional<std::u16string> mounted;
      if (known && !view.unlinked) mounted = Mounted(view.path);
      std::u16string& name = mounted ? *mounted : handle->path;
      CallCleanup(fileSystem, handle->context, name.data(), 0);
    }
    return 0;
  });
}

}  // namespace tsn::sys::fuse_bridge
