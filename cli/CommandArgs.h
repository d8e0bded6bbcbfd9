// The arguments of one command: exactly the words it takes, in order, and the options it knows,
// which may stand anywhere after the command word. An argument that starts with "-" is always an option,
// so that a mistyped one is never taken for a path or a name ("--" ends the options).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsn {

struct CommandSyntax {
  std::u16string_view word;                       // the command word, for its usage lines
  size_t words = 0;                               // the words it takes, no fewer and no more
  std::array<std::u16string_view, 2> flags{};     // options that stand alone
  bool takesVault = false;                        // "--vault <id>"
  // Its options each say where the key comes from ("--offline", "--passthrough", "--vault"):
  // two different ones contradict each other and are refused.
  bool oneKeySource = false;
  // Its last word is the last one typed (the mount point), so that of a word too many (a path
  // with a space typed without quotes) the first extra one stands before it.
  bool lastWordLast = false;
};

struct CommandArgs {
  std::vector<std::u16string> words;  // the arguments that are no options, in order
  std::vector<std::u16string> flags;  // the flags given
  std::string vaultId;                // the "--vault <id>" (UTF-8); empty when not given

  bool Has(std::u16string_view flag) const;
};

// Splits args[2..] by `syntax`. An unknown option, an option given twice, "--vault" without its
// value (a value never begins with "--"), options that contradict each other, or a word more
// than the command takes (an unquoted path with a space in it) prints a line naming it (escapes
// shown, not acted on) and the command's usage lines; fewer words than the command needs print a
// line naming the missing ones and the whole usage text. Nothing in either case: the command
// then ends with exit code 1 before it does anything.
std::optional<CommandArgs> ParseCommandArgs(const std::vector<std::u16string>& args,
                                            const CommandSyntax& syntax);

// True when args[2..] ask for the command's usage ("--help" or "-h" before any "--").
bool AsksForHelp(const std::vector<std::u16string>& args);

// The usage lines of one command word, with their continuation lines.
std::string CommandUsage(std::u16string_view word);

// printf-style formatting of an error line (or a usage text) onto the standard error stream,
// after whatever standard output still holds, so that a terminal shows the lines in order.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when `path` is text this system can represent; otherwise prints a refusal naming the
// argument and returns false. A path that is not valid text is never passed on altered.
bool CheckPathArgument(const std::u16string& path);

}  // namespace tsn
