// A folder path created with every missing folder above it, as a vault's backing folder is on
// its first mount, and a path given the native separator.
#pragma once

#include <cstdint>
#include <string>

namespace tsn::sys {

// The path with every forward slash written as the native separator.
std::u16string ToNativeSeparators(std::u16string path);

// Creates each folder of `path` (native separators) from the first one below the root onward,
// then the whole path; folders that exist already count as made (and keep their permissions).
// The folders it makes are the user's alone on POSIX systems (mode 0700, whatever the umask); on
// Windows they take what their parent passes on. kErrSuccess, or the Windows error number of the
// first folder that could not be made (kErrInvalidName for an empty path or a share path without
// its share name).
uint32_t CreateFolderPath(const std::u16string& path);

}  // namespace tsn::sys
