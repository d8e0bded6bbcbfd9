// The statuses the operations answer for failed system calls: a Windows error number (as the
// platform layer reports every failure) turned into the NTSTATUS the driver hands on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fsp/WinFsp.h"

namespace tsn {

// The NTSTATUS of a Windows error number (fixed table; anything else is STATUS_UNSUCCESSFUL).
NTSTATUS WinErrToStatus(uint32_t winErr);
// The status of an open or a change of the backing folder that failed with a Windows error: a
// full disk, a file too large or a path too long for the backing volume, a want of descriptors
// or memory and an I/O error are told as such; every other error gives `otherwise`.
NTSTATUS ChangeFailedStatus(uint32_t winErr, NTSTATUS otherwise);
// The status of a system call that failed with a Windows error (WinErrToStatus), never a
// success: a listing that could not be read, a size that could not be probed.
NTSTATUS FailedCallStatus(uint32_t winErr);
// The path in long-path form (unchanged where there is none, or when it has the prefix).
std::u16string ExtPath(const std::u16string& path);

}  // namespace tsn
