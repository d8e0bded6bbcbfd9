// The statuses of failed system calls.
#include "core/fs/VaultFsStatus.h"

#include "platform/Directory.h"
#include "platform/WinError.h"

namespace tsn {

// Example: kErrDiskFull gives STATUS_DISK_FULL through WinErrToStatus, while kErrAccessDenied with
// `otherwise` STATUS_CANNOT_MAKE gives STATUS_CANNOT_MAKE, not STATUS_ACCESS_DENIED.
NTSTATUS ChangeFailedStatus(uint32_t winErr, NTSTATUS otherwise) {
  switch (winErr) {
    case sys::kErrDiskFull:
    case sys::kErrFileTooLarge:
    case sys::kErrFilenameExcedRange:
    case sys::kErrTooManyOpenFiles:
    case sys::kErrNotEnoughMemory:
    case sys::kErrOutOfMemory:
    case sys::kErrNoSystemResources:
    case sys::kErrIoDevice: return WinErrToStatus(winErr);
    default: return otherwise;
  }
}

// Only kErrSuccess maps to a success in WinErrToStatus, so a failed call that left a zero error is
// turned into STATUS_UNSUCCESSFUL here rather than passed on as a success.
NTSTATUS FailedCallStatus(uint32_t winErr) {
  const NTSTATUS status = WinErrToStatus(winErr);
  return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
}

// Several errors share one status: both existence errors give STATUS_OBJECT_NAME_COLLISION, and
// the three memory or resource errors give STATUS_INSUFFICIENT_RESOURCES, so a caller cannot tell
// those apart from the status alone.
NTSTATUS WinErrToStatus(uint32_t winErr) {
  switch (winErr) {
    case sys::kErrSuccess: return STATUS_SUCCESS;
    case sys::kErrFileNotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    case sys::kErrPathNotFound: return STATUS_OBJECT_PATH_NOT_FOUND;
    case sys::kErrAccessDenied: return STATUS_ACCESS_DENIED;
    case sys::kErrSharingViolation: return STATUS_SHARING_VIOLATION;
    case sys::kErrFileExists:
    case sys::kErrAlreadyExists: return STATUS_OBJECT_NAME_COLLISION;
    case sys::kErrDirNotEmpty: return STATUS_DIRECTORY_NOT_EMPTY;
    case sys::kErrDirectory: return STATUS_NOT_A_DIRECTORY;
    case sys::kErrDirectoryNotSupported: return STATUS_FILE_IS_A_DIRECTORY;
    case sys::kErrDiskFull: return STATUS_DISK_FULL;
    case sys::kErrFilenameExcedRange: return STATUS_NAME_TOO_LONG;
    case sys::kErrFileTooLarge: return STATUS_FILE_TOO_LARGE;
    case sys::kErrTooManyOpenFiles: return STATUS_TOO_MANY_OPENED_FILES;
    case sys::kErrNotEnoughMemory:
    case sys::kErrOutOfMemory:
    case sys::kErrNoSystemResources: return STATUS_INSUFFICIENT_RESOURCES;
    case sys::kErrIoDevice: return STATUS_IO_DEVICE_ERROR;
    // A link met on the way beneath the backing folder: refused as the walk refuses one.
    case sys::kErrCantResolveFilename: return STATUS_OBJECT_NAME_INVALID;
    default: return STATUS_UNSUCCESSFUL;
  }
}

std::u16string ExtPath(const std::u16string& path) { return sys::LongPathForm(path); }

}  // namespace tsn
