#include "platform/File.h"

namespace tsn::sys {

// rename(2) swaps the name over to the new file at once; open descriptors keep the old one.
bool ReplacesOpenFiles() { return true; }

// A descriptor holds its file or folder, not the names on the way to it.
bool MovesFoldersHeldOpen() { return true; }

}  // namespace tsn::sys
