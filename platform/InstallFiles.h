// The few file operations that unpacking an archive over an installation needs beyond the file
// service (platform/File.h, which moves and deletes the files): looking at what a path names,
// writing a whole file, and creating folders. Errors are Windows error numbers (kErrSuccess
// when the call worked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/EntryKind.h"

namespace tsn::sys {

// The permission bits of a file on POSIX systems (st_mode & 07777); nothing on Windows or when
// the file cannot be looked at.
std::optional<uint32_t> QueryPermissions(const std::u16string& path);

enum class WriteStage { kDone, kCreate, kWrite };

struct WriteOutcome {
  WriteStage failedAt = WriteStage::kDone;
  uint32_t winErr = 0;
};

// Creates `path`, or truncates the existing file, for writing without sharing; never through a
// symbolic link in the last component; refuses anything but a regular file. Writes all `size`
// bytes, and with `flush` forces them to the disk before closing. On POSIX, `permissions` (when
// given) become the file's exact permission bits; new files otherwise get 0666 less the umask.
WriteOutcome WriteWholeFile(const std::u16string& path, const void* data, size_t size,
                            std::optional<uint32_t> permissions, bool flush);

// Creates one folder (its parent must exist).
uint32_t CreateOneFolder(const std::u16string& path);

}  // namespace tsn::sys
