#include "platform/File.h"

namespace tsn::sys {

// MoveFileExW refuses to replace a file that has a handle open.
bool ReplacesOpenFiles() { return false; }

}  // namespace tsn::sys
