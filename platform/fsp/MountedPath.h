// Paths as the file-system callbacks receive them: UTF-16, '\' as separator, beginning with '\'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsn::sys {

// The longest name of the volume in UTF-16 units (the name limit statfs reports).
inline constexpr size_t kMaxMountedNameUnits = 255;

// True when one name (UTF-8) may be used as a segment of a mounted path: not empty, not "." or
// "..", valid UTF-8, at most kMaxMountedNameUnits UTF-16 units, and free of NUL, control
// characters and the characters Windows forbids in names (\ / : * ? " < > |). Such names could
// not be opened on Windows, and none of them can reach outside the folder it names.
bool IsValidMountedSegment(std::string_view segment);

// True when two texts are equal once ASCII letters are folded (other bytes as they stand), as
// Windows compares device names.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True for a name (UTF-8) that Windows takes for a device whatever follows its first dot and in
// any letter case ("con", "NUL.txt", "aux.c", "COM1", "lpt\xC2\xB9"); spaces before that dot
// do not count ("nul .txt").
bool IsWindowsDeviceName(std::string_view segment);

// True when a new entry may take the name (UTF-8): a valid segment that Windows neither takes
// for a device nor changes (it drops a dot or a space at the end of a name), so that a vault
// filled here opens whole on Windows. Existing entries of other names stay reachable.
bool IsPortableNewName(std::string_view segment);

// True when a name (UTF-8) is longer than kMaxMountedNameUnits UTF-16 units.
bool IsOverlongSegment(std::string_view segment);

// True when a POSIX path of the volume has a segment longer than the volume allows.
bool HasOverlongSegment(std::string_view path);

// Converts a POSIX path of the mounted volume ("/", "/a/b", UTF-8) into a mounted path ("\",
// "\a\b", UTF-16). Nothing when the path does not begin with '/' or a segment is not valid.
std::optional<std::u16string> MountedPathFromPosix(std::string_view path);

}  // namespace tsn::sys
