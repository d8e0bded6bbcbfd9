// Paths of the backing folder, of per-user files and of the mounted drive: UTF-16 text. Backing
// paths are joined with the native separator; mounted paths use '\'. The questions asked of a
// path (its folder, its last segment, whether it lies below a folder) take '\' and '/' alike as
// separators on every platform, so that both kinds of path get the same answers.
#pragma once

#include <string>
#include <string_view>

namespace tsn::sys {

// The native separator: '/' on POSIX systems, '\' on Windows.
extern const char16_t kPathSeparator;

// True for '\' and '/'.
bool IsPathSeparator(char16_t c);

// Joins a folder and a relative path with exactly one separator between them. An empty folder
// gives the relative path unchanged.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view relative);

// The last segment of a path, trailing separators ignored ("a\b\" gives "b"); the whole path
// when it has no separator, empty when it has no segment.
std::u16string LastPathSegment(std::u16string_view path);

// The folder a path's last segment is in, without the separators before that segment, trailing
// separators ignored ("a\b\c" and "a\b\c\" give "a\b"). A path whose only separators lead gives
// its first one (the root: "/a" gives "/"); a path without a separator before its last segment
// gives the empty text.
std::u16string ParentPath(std::u16string_view path);

// True when `path` is `folder` or lies below it: it starts with `folder`, followed by a
// separator unless `folder` ends with one (a root such as "/" or "C:\"). An empty folder holds
// nothing. Letters are compared as they stand, or with `ignoreCase` the way the drive compares
// names (EqualIgnoringCase).
bool IsSameOrBelow(std::u16string_view path, std::u16string_view folder, bool ignoreCase = false);

// True when the system can open a path of this length with `extra` more UTF-16 units appended
// (POSIX: PATH_MAX bytes of UTF-8 with the terminating NUL; Windows: the 32767 units of the
// long-path form).
bool FitsPathLimit(std::u16string_view path, size_t extra);

}  // namespace tsn::sys
