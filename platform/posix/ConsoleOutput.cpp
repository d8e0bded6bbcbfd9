/*
 * Passes UTF-8 bytes unchanged to stdout or stderr; stdio buffering decides when they appear.
 */
#include "platform/ConsoleOutput.h"

#include <cstdio>

namespace tsn::sys {

void WriteOut(std::string_view utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

void WriteErr(std::string_view utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

}  // namespace tsn::sys
