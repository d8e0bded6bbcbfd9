// How a status of the file system reaches a POSIX caller.
#include <cerrno>

#include "platform/fsp/posix/FuseBridge.h"

namespace tsn::sys::fuse_bridge {

int ErrnoFromStatus(NTSTATUS status) {
  if (NT_SUCCESS(status)) return 0;
  switch (status) {
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_DELETE_PENDING:
    case STATUS_FILE_DELETED: return ENOENT;
    case STATUS_ACCESS_DENIED: return EACCES;
    case STATUS_SHARING_VIOLATION: return EBUSY;
    case STATUS_OBJECT_NAME_COLLISION: return EEXIST;
    case STATUS_DIRECTORY_NOT_EMPTY: return ENOTEMPTY;
    case STATUS_NOT_A_DIRECTORY: return ENOTDIR;
    case STATUS_FILE_IS_A_DIRECTORY: return EISDIR;
    case STATUS_DISK_FULL: return ENOSPC;
    case STATUS_FILE_TOO_LARGE: return EFBIG;
    case STATUS_TOO_MANY_OPENED_FILES: return EMFILE;
    case STATUS_INSUFFICIENT_RESOURCES:
    case STATUS_NO_MEMORY: return ENOMEM;
    case STATUS_INVALID_PARAMETER:
    case STATUS_OBJECT_NAME_INVALID: return EINVAL;
    case STATUS_NAME_TOO_LONG: return ENAMETOOLONG;
    case STATUS_MEDIA_WRITE_PROTECTED: return EROFS;
    case STATUS_NOT_SAME_DEVICE: return EXDEV;
    case STATUS_CANCELLED: return EINTR;
    // Not ENOSYS: the kernel would take that as "never supported" and stop asking.
    case STATUS_INVALID_DEVICE_REQUEST:
    case STATUS_NOT_IMPLEMENTED:
    case STATUS_NOT_SUPPORTED: return EOPNOTSUPP;
    default: return EIO;  // STATUS_UNSUCCESSFUL, STATUS_IO_DEVICE_ERROR, STATUS_CANNOT_MAKE, ...
  }
}

}  // namespace tsn::sys::fuse_bridge
