#include "platform/CommandLine.h"

#include "platform/Utf.h"

namespace tsn::sys {

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(ToUtf16(argv[i]));
  return args;
}

}  // namespace tsn::sys
