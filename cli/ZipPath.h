// The name rule of update-package entries: which stored names may become files.
#pragma once

#include <string>

namespace tsn {

// The entry name as a relative path with "/" separators, decoded as UTF-8 (invalid sequences
// become U+FFFD) or, with `utf8` false, from code page 437; empty when the name may not be
// written: empty, absolute, containing NUL or ":", a segment "..", a segment of only dots and
// spaces other than ".", a Windows device name as a segment, "." as the last segment, or a name
// ending in the backup suffix ".tsnbak". Empty segments ("a//b") are accepted; "." segments
// ("./a") are accepted and left out of the path returned. The tests run on the stored bytes
// (backslashes counting as "/"), so their outcome does not depend on the code page.
std::u16string SafeRelPath(const std::string& name, bool utf8);

}  // namespace tsn
