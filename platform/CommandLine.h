// The program's command line.
#pragma once

#include <string>
#include <vector>

namespace tsn::sys {

// The arguments as UTF-16 text, the program name first. POSIX: argv decoded from UTF-8. Windows:
// the wide command line split by CommandLineToArgvW (argv is used only if that fails).
std::vector<std::u16string> CommandLineArguments(int argc, char** argv);

}  // namespace tsn::sys
