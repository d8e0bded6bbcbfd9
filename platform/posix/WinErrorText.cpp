/*
 * Describes a Windows error number in words by borrowing the C library's text for the closest
 * errno.
 */
#include <cerrno>
#include <cstring>

#include "platform/WinError.h"

namespace tsn::sys {
namespace {

// The errno whose words tell a Windows error number best; 0 where none does.
int ErrnoOf(uint32_t winErr) {
  // Several errors share one errno, so both not-found codes read as ENOENT and their texts match.
  switch (winErr) {
    case kErrFileNotFound:
    case kErrPathNotFound: return ENOENT;
    case kErrTooManyOpenFiles: return EMFILE;
    case kErrAccessDenied: return EACCES;
    case kErrInvalidHandle: return EBADF;
    case kErrNotEnoughMemory: return ENOMEM;
    case kErrNotSameDevice: return EXDEV;
    case kErrWriteProtect: return EROFS;
    case kErrSharingViolation:
    case kErrBusy: return EBUSY;
    case kErrLockViolation: return EWOULDBLOCK;
    case kErrNotSupported: return ENOTSUP;
    case kErrFileExists:
    case kErrAlreadyExists: return EEXIST;
    case kErrInvalidParameter: return EINVAL;
    case kErrBrokenPipe: return EPIPE;
    case kErrDiskFull: return ENOSPC;
    case kErrInsufficientBuffer: return ERANGE;
    case kErrInvalidName: return EILSEQ;
    case kErrDirNotEmpty: return ENOTEMPTY;
    case kErrFilenameExcedRange: return ENAMETOOLONG;
    case kErrFileTooLarge: return EFBIG;
    case kErrDirectory: return ENOTDIR;
    case kErrDirectoryNotSupported: return EISDIR;
    case kErrIoDevice:
    case kErrGenFailure: return EIO;
    case kErrCantResolveFilename: return ELOOP;
    // Zero marks no match, since no errno is zero.
    default: return 0;
  }
}

}  // namespace

std::string WinErrorText(uint32_t winErr) {
  const int err = ErrnoOf(winErr);
  // Without a matching errno, the text is a fixed prefix and the decimal number; for example, 1234
  // gives that prefix followed by 1234.
  if (err == 0) return "系统错误 " + std::to_string(winErr);
  char buffer[256];
  // The GNU strerror_r returns its text, which may not be in the buffer.
  return strerror_r(err, buffer, sizeof buffer);
}

// The path is ignored; the text depends on the number alone.
std::string WinErrorText(uint32_t winErr, const std::u16string&) { return WinErrorText(winErr); }

}  // namespace tsn::sys
