/*
 * Returns the program's arguments as UTF-16, taken from the wide command line Windows keeps rather
 * than from the narrow argv.
 */
#include "platform/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) args.push_back(FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
  }
  // Only when CommandLineToArgvW fails does argv serve, each argument converted with ToUtf16.
  for (int i = 0; i < argc; ++i) args.push_back(ToUtf16(argv[i]));
  return args;
}

}  // namespace tsn::sys
