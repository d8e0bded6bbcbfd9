// The program's command line.
#pragma once

#include <string>
#include <vector>

namespace tsn::sys {

// The arguments as UTF-16 text, the program name first. POSIX: argv decoded from UTF-8, where
// each byte that belongs to no well-formed sequence becomes a lone surrogate (U+DC80..U+DCFF).
// Windows: the wide command line split by CommandLineToArgvW (argv is used only if that fails).
// Either way an argument that is not valid text fails IsValidUtf16, so a caller can refuse it
// instead of working on an altered name.
std::vector<std::u16string> CommandLineArguments(int argc, char** argv);

}  // namespace tsn::sys
