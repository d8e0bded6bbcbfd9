// FUSE operations on opened files: open, create, read, write, size, flush, close, times, owner.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "platform/fsp/FileTime.h"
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
// record to the kernel. Closes the context on failure.
int FinishOpen(FSP_FILE_SYSTEM* fileSystem, std::unique_ptr<OpenHandle> handle, fuse_file_info* fi,
               FSP_FSCTL_FILE_INFO& info) {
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
  fi->keep_cache = KeepCachedPages(fileSystem, *handle) && !truncate ? 1 : 0;
  Adopt(fileSystem, fi, std::move(handle));
  return 0;
}

// Made before its open, so that a rename made meanwhile counts as made since.
std::unique_ptr<OpenHandle> NewHandle(FSP_FILE_SYSTEM* fileSystem, const char* node,
                                      const std::u16string& path, int flags) {
  auto handle = std::make_unique<OpenHandle>();
  handle->renamesAtOpen = BackendOf(fileSystem)->renames.load();
  handle->node = node != nullptr ? node : "";
  handle->path = path;
  handle->append = (flags & O_APPEND) != 0;
  return handle;
}

UINT64 FileTimeArgument(const timespec& time) {
  if (time.tv_nsec == UTIME_OMIT) return 0;  // 0: leave the time as it is
  if (time.tv_nsec == UTIME_NOW) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
  }
  return FileTimeFromUnix(time.tv_sec, time.tv_nsec);
}

ULONG TransferLength(size_t size) { return static_cast<ULONG>(std::min<size_t>(size, INT_MAX)); }

}  // namespace

int OpOpen(const char* path, fuse_file_info* fi) {
  return Guarded("open", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpeningNames names(fileSystem);
    if (TakeStale(fileSystem, path)) return -ESTALE;
    std::optional<std::u16string> mounted = Mounted(path);
    // An existing entry opens whatever its name: a vault filled elsewhere may hold names that
    // Windows takes for devices ("nul.txt"); only a new entry is refused one (create, rename).
    if (!mounted) return RefusedPath(path);
    std::unique_ptr<OpenHandle> handle = NewHandle(fileSystem, path, *mounted, fi->flags);
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = Call(fileSystem, &Interface::Open, mounted->data(),
                                 FILE_NON_DIRECTORY_FILE, AccessFor(fi->flags), &handle->context, &info);
    // The kernel looked the name up before a rename replaced (or a removal took) its file, and
    // libfuse has hidden that file's node since: the name is looked up again, and the open
    // finds what holds it now, as on a disk an open never misses a file renamed over another.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND && HasHiddenForm(path)) return -ESTALE;
    if (!NT_SUCCESS(status)) return Fail(status);
    return FinishOpen(fileSystem, std::move(handle), fi, info);
  });
}

int OpCreate(const char* path, mode_t mode, fuse_file_info* fi) {
  return Guarded("create", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    if (!S_ISREG(mode)) return -EPERM;
    OpeningNames names(fileSystem);
    std::optional<std::u16string> mounted = Mounted(path);
    if (!mounted) return RefusedPath(path);
    if (!IsPortableNewPath(path)) return -EINVAL;
    std::unique_ptr<OpenHandle> handle = NewHandle(fileSystem, path, *mounted, fi->flags);
    FSP_FSCTL_FILE_INFO info{};
    NTSTATUS status;
    {
      ChangeScope change(fileSystem, FileChange(*mounted));
      status = Call(fileSystem, &Interface::Create, mounted->data(), FILE_NON_DIRECTORY_FILE,
                    AccessFor(fi->flags), FILE_ATTRIBUTE_NORMAL, PSECURITY_DESCRIPTOR{nullptr},
                    UINT64{0}, &handle->context, &info);
    }
    if (status == STATUS_OBJECT_NAME_COLLISION && (fi->flags & O_EXCL) == 0) {
      // Made by someone else since the kernel looked: open it as open(2) without O_EXCL would.
      status = Call(fileSystem, &Interface::Open, mounted->data(), FILE_NON_DIRECTORY_FILE,
                    AccessFor(fi->flags), &handle->context, &info);
      if (!NT_SUCCESS(status)) return Fail(status);
      return FinishOpen(fileSystem, std::move(handle), fi, info);
    }
    if (!NT_SUCCESS(status)) return Fail(status);
    handle->modified = true;
    fi->flags &= ~O_TRUNC;  // a new file is empty already
    const OpenHandle* made = handle.get();
    const int result = FinishOpen(fileSystem, std::move(handle), fi, info);
    if (result == 0) KeepFreshInfo(made, path, info);
    return result;
  });
}

int OpRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Guarded("read", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr || offset < 0) return -EINVAL;
    ULONG transferred = 0;
    const ULONG length = TransferLength(size);
    const NTSTATUS status = Call(fileSystem, &Interface::Read, handle->context, PVOID{buffer},
                                 static_cast<UINT64>(offset), length, &transferred);
    if (status == STATUS_END_OF_FILE) return 0;
    if (!NT_SUCCESS(status)) return Fail(status);
    return static_cast<int>(std::min(transferred, length));
  });
}

int OpWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Guarded("write", path, [&](FSP_FILE_SYSTEM* fileSystem) {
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
    return static_cast<int>(std::min(transferred, length));
  });
}

int OpTruncate(const char* path, off_t size, fuse_file_info* fi) {
  return Guarded("truncate", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    DropFreshInfo();
    if (size < 0) return -EINVAL;
    if (fi == nullptr && TakeStale(fileSystem, path)) return -ESTALE;
    FileTarget target(fileSystem);
    const NTSTATUS status = target.Resolve(path, fi, FILE_NON_DIRECTORY_FILE, FILE_WRITE_DATA);
    if (!NT_SUCCESS(status)) return Fail(status);
    if (target.IsDirectory()) return -EISDIR;
    OpenHandle* handle = target.Handle();
    if (handle != nullptr) handle->modified = true;
    ChangeScope change(fileSystem, handle != nullptr ? HandleChange(fileSystem, *handle)
                                   : path != nullptr ? FileChange(Mounted(path).value_or(u""))
                                                     : CacheChange{{}, CacheChange::kEverything});
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS set = Call(fileSystem, &Interface::SetFileSize, target.Context(),
                              static_cast<UINT64>(size), BOOLEAN{0}, &info);
    // By path, the open made here closes before the getattr and may still move the file's times.
    if (NT_SUCCESS(set) && handle != nullptr) KeepFreshInfo(handle, nullptr, info);
    return Fail(set);
  });
}

int OpFsync(const char* path, int /*dataOnly*/, fuse_file_info* fi) {
  return Guarded("fsync", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr) return -EINVAL;
    FSP_FSCTL_FILE_INFO info{};
    return Fail(Call(fileSystem, &Interface::Flush, handle->context, &info));
  });
}

// Every close(2) of a descriptor: what its file holds in memory is written back, so that the
// close reports what could not be kept; the release that follows has no result to give.
int OpFlush(const char* path, fuse_file_info* fi) {
  return Guarded("flush", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    const FspFileWriteBack writeBack = BackendOf(fileSystem)->writeBack.load();
    if (handle == nullptr || !handle->modified || writeBack == nullptr) return 0;
    return Fail(writeBack(fileSystem, handle->context));
  });
}

// The last close of an open (files and directories alike): Cleanup, then Close.
int OpRelease(const char* path, fuse_file_info* fi) {
  return Guarded("release", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    std::shared_ptr<OpenHandle> handle = Disown(fileSystem, fi);
    if (handle == nullptr) return 0;
    // Closed when the last holder lets go: here, or an operation on its hidden name still using
    // it; also when what follows runs out of memory.
    handle->released = true;
    if (!BackendOf(fileSystem)->volumeParams.PostCleanupWhenModifiedOnly || handle->modified) {
      std::optional<std::u16string> mounted = Mounted(path);
      std::u16string& name = mounted ? *mounted : handle->path;
      CallCleanup(fileSystem, handle->context, name.data(), 0);
    }
    return 0;
  });
}

int OpUtimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  return Guarded("utimens", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    DropFreshInfo();
    const UINT64 accessTime = FileTimeArgument(times[0]);
    const UINT64 writeTime = FileTimeArgument(times[1]);
    if (fi == nullptr && TakeStale(fileSystem, path)) return -ESTALE;
    FileTarget target(fileSystem);
    const NTSTATUS status = target.Resolve(path, fi, 0, FILE_WRITE_ATTRIBUTES);
    if (!NT_SUCCESS(status)) return Fail(status);
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS set = Call(fileSystem, &Interface::SetBasicInfo, target.Context(), UINT32{0},
                              UINT64{0}, accessTime, writeTime, UINT64{0}, &info);
    if (NT_SUCCESS(set)) KeepFreshInfo(target.Handle(), target.Handle() ? nullptr : path, info);
    return Fail(set);
  });
}

// Permission bits have no place in the volume: accepted, nothing changes.
int OpChmod(const char* /*path*/, mode_t /*mode*/, fuse_file_info* /*fi*/) { return 0; }

// Everything belongs to the current user; only a change to that owner is accepted.
int OpChown(const char* /*path*/, uid_t uid, gid_t gid, fuse_file_info* /*fi*/) {
  const bool sameUser = uid == static_cast<uid_t>(-1) || uid == OwnerUid();
  const bool sameGroup = gid == static_cast<gid_t>(-1) || gid == OwnerGid();
  return sameUser && sameGroup ? 0 : -EPERM;
}

}  // namespace tsn::sys::fuse_bridge
