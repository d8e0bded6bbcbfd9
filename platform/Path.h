// Paths of the backing folder and of per-user files: UTF-16 text with the native separator.
#pragma once

#include <string>
#include <string_view>

namespace tsn::sys {

// The native separator: '/' on POSIX systems, '\' on Windows.
extern const char16_t kPathSeparator;

// Joins a folder and a relative path with exactly one separator between them. An empty folder
// gives the relative path unchanged.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view relative);

// True when the system can open a path of this length with `extra` more UTF-16 units appended
// (POSIX: PATH_MAX bytes of UTF-8 with the terminating NUL; Windows: the 32767 units of the
// long-path form).
bool FitsPathLimit(std::u16string_view path, size_t extra);

}  // namespace tsn::sys
