// The "\\?\" prefix that lifts the 260-character limit of Win32 path arguments.
#pragma once

#include <string>

namespace tsn::sys {

// A path too long for the plain form comes back made absolute and clean (GetFullPathNameW
// resolves "." and ".." and turns '/' into '\', which the prefix would stop the system from
// doing) and prefixed with "\\?\", or "\\?\UNC\" for a share. Other paths come back unchanged.
std::u16string LongPath(const std::u16string& path);

// The absolute, clean form of a path (GetFullPathNameW); empty when it cannot be made.
std::u16string FullPathName(const std::u16string& path);

}  // namespace tsn::sys
