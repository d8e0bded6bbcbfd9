// Windows error numbers, used as the error vocabulary of the platform layer on every system so
// that messages ("winerr=N") and status tables read the same everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace tsn::sys {

enum WinError : uint32_t {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrOutOfMemory = 14,
  kErrNotSameDevice = 17,
  kErrWriteProtect = 19,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrDirNotEmpty = 145,
  kErrBusy = 170,
  kErrAlreadyExists = 183,
  kErrFilenameExcedRange = 206,
  kErrFileTooLarge = 223,
  kErrDirectory = 267,
  kErrDirectoryNotSupported = 336,  // a folder where a file belongs (EISDIR)
  kErrIoDevice = 1117,
  kErrNoSystemResources = 1450,
  kErrCantResolveFilename = 1921,
};

// Maps a POSIX errno value to the closest Windows error number.
uint32_t WinErrorFromErrno(int err);

// The calling thread's last error of the platform layer (errno mapped, or GetLastError()).
uint32_t LastWinError();

// A short reason in full-width brackets to follow a Windows error number in a message: the
// system's own words on Windows ("（Access is denied）", without their full stop), a reason of
// this program's elsewhere ("（路径不存在）"); empty for numbers without one.
std::string WinErrorReason(uint32_t winErr);

// The system's own words for a Windows error number, for a message a user reads: strerror's
// text of the matching errno here ("No space left on device"), the system's message followed by
// the number on Windows ("磁盘空间不足。（112）"). A number without words stays a number
// ("系统错误 N").
std::string WinErrorText(uint32_t winErr);
// The same, with the name the message is about (a program, a file) put in the system's words
// where they leave room for it ("%1"); every other placeholder of theirs is filled with "…".
// Elsewhere, where the words have no placeholders, `subject` is not used.
std::string WinErrorText(uint32_t winErr, const std::u16string& subject);

}  // namespace tsn::sys
