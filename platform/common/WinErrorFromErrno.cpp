/*
 * Maps POSIX errno values to the Windows error codes reported elsewhere, folding several errno
 * values into one code where they share a meaning. Any value not listed becomes kErrGenFailure.
 */
#include "platform/WinError.h"

#include <cerrno>

namespace tsn::sys {

uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    // An errno of 0 gives kErrSuccess rather than a failure code.
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case EISDIR: return kErrDirectoryNotSupported;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EXDEV: return kErrNotSameDevice;
    case EROFS: return kErrWriteProtect;
    case EBUSY:
    case ETXTBSY: return kErrSharingViolation;
    // Where EWOULDBLOCK equals EAGAIN, EAGAIN also maps here.
    case EWOULDBLOCK: return kErrLockViolation;
    case ENOTSUP: return kErrNotSupported;
    case EEXIST: return kErrFileExists;
    case EINVAL: return kErrInvalidParameter;
    case EPIPE: return kErrBrokenPipe;
    case ENOSPC:
#ifdef EDQUOT  // no disk quotas in the Windows C runtime
    case EDQUOT:
#endif
      return kErrDiskFull;
    case ERANGE: return kErrInsufficientBuffer;
    case EILSEQ: return kErrInvalidName;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case ENAMETOOLONG: return kErrFilenameExcedRange;
    case EFBIG: return kErrFileTooLarge;
    case EIO: return kErrIoDevice;
    case ELOOP: return kErrCantResolveFilename;
    // Every value not named above, including any errno this platform adds, ends here.
    default: return kErrGenFailure;
  }
}

}  // namespace tsn::sys
