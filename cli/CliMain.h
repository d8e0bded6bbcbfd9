// The console program tessarine-cli: one command per start, chosen by the first argument.
#pragma once

#include <string>
#include <vector>

namespace tsn {

// Runs the program with its arguments (the program name first) and returns the exit code.
int RunCli(const std::vector<std::u16string>& args);

// The usage text, printed in one piece when no command fits.
std::string UsageText();

}  // namespace tsn
