#include "platform/File.h"

namespace tsn::sys {

// MoveFileExW refuses to replace a file that has a handle open.
bool ReplacesOpenFiles() { return false; }

// An open handle keeps its entry, and the folders on the way to it, where they are.
bool MovesFoldersHeldOpen() { return false; }

}  // namespace tsn::sys
