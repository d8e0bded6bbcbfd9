// A scratch folder of the user's own under the temporary folder.
#pragma once

#include <string>

namespace tsn::sys {

// Makes (or takes over) the folder `name` in the temporary folder and returns its path, or an
// empty text when no safe folder can be had. Windows: GetTempPathW + name, which is per user.
// POSIX: "<temp>/<name>-<uid>", mode 0700, owned by the caller and never a symbolic link (an
// existing folder of ours with a wider mode is narrowed to 0700; anything else is refused).
std::u16string ScratchFolder(const std::u16string& name);

// Removes a folder that is empty; false when it cannot be removed.
bool RemoveEmptyFolder(const std::u16string& path);

}  // namespace tsn::sys
