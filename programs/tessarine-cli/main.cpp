// tessarine-cli: the console program.
#include "cli/CliMain.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) { return tsn::RunCli(tsn::sys::CommandLineArguments(argc, argv)); }
