#include "platform/File.h"

namespace tsn::sys {

// rename(2) swaps the name over to the new file at once; open descriptors keep the old one.
bool ReplacesOpenFiles() { return true; }

}  // namespace tsn::sys
