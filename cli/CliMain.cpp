#include "cli/CliMain.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/Commands.h"
#include "cli/ConsoleStop.h"
#include "cli/UpdateApply.h"
#include "platform/Console.h"
#include "platform/ConsoleOutput.h"
#include "platform/CrashDumps.h"
#include "platform/Interrupt.h"
#include "platform/Utf.h"
#include "service/DisplayText.h"
#include "service/HttpClient.h"

namespace tsn {
namespace {

// The update hand-over: with values missing it prints its own one-line message.
int ApplyUpdateSwitch(const CliContext& context) { return ApplyUpdateCommand(context.args); }

struct CommandEntry {
  CommandSyntax syntax;
  int (*run)(const CliContext&);
  bool raw = false;       // takes its arguments as they come
  bool holdsKey = false;  // holds a vault's master key: kept out of crash dumps first
  bool local = false;     // never asks the service
  // A command that may open a service session watches stops from its start and ends a run that
  // a stop cut short with this code; -1 for the others.
  int stopExit = -1;
};

// "--apply-update" takes every count: with values missing it prints its own message.
const CommandEntry kCommands[] = {
    {{u"--apply-update", 0, {}, false}, ApplyUpdateSwitch, true, false, true},
    {{u"login", 0, {}, false}, LoginCommand, false},
    {{u"logout", 0, {}, false}, LogoutCommand, false},
    {{u"whoami", 0, {}, false}, WhoAmICommand, false},
    {{u"vaults", 0, {}, false}, VaultsCommand, false},
    {{u"mkvault", 1, {u"--password"}, false}, MkVaultCommand, false, true},
    {{u"wrap-mode", 2, {}, false}, WrapModeCommand, false, true, false,
     ConsoleStop::kInterruptedExit},
    {{u"mount", 2, {u"--offline", u"--passthrough"}, true, true, true}, MountCommand, false, true,
     false, ConsoleStop::kStoppedMountExit},
    {{u"migrate", 1, {u"--offline"}, true, true}, MigrateCommand, false, true, false,
     ConsoleStop::kInterruptedExit},
    {{u"selftest", 0, {}, false}, SelfTestCommand, false, false, true},
};

// The usage text asked for: on the standard output, and the program did what it was asked.
int PrintHelp() {
  sys::WriteOut(UsageText());
  std::fflush(stdout);
  return 0;
}

// The usage lines of one command, asked for with "COMMAND --help".
int PrintCommandHelp(std::u16string_view word) {
  sys::WriteOut("用法:\n" + CommandUsage(word));
  std::fflush(stdout);
  return 0;
}

// The usage text of a command line that names no command.
int PrintUsage() {
  PrintError("%s", UsageText().c_str());
  return 1;
}

// The usage text after a line naming the word that is no command.
int PrintUnknownCommand(const std::u16string& word) {
  PrintError("未知命令: %s\n%s", VisibleText(ToUtf8(word)).c_str(), UsageText().c_str());
  return 1;
}

}  // namespace

int RunCli(const std::vector<std::u16string>& args) {
  sys::KeepRunningWhenOutputCloses();
  sys::UseUtf8ConsoleOutput();
  if (args.size() < 2) return PrintUsage();
  if (args.size() == 2 && (args[1] == u"--help" || args[1] == u"-h")) return PrintHelp();
  for (const CommandEntry& entry : kCommands) {
    if (args[1] != entry.syntax.word) continue;
    if (!entry.raw && AsksForHelp(args)) return PrintCommandHelp(entry.syntax.word);
    // Watched before anything else is done: no stop is lost, none ends the process under a
    // session.
    std::optional<ConsoleStop> stop;
    if (entry.stopExit >= 0) stop.emplace(entry.stopExit);
    CliContext context{args, {}, {}, stop ? &*stop : nullptr};
    if (!entry.raw) {
      std::optional<CommandArgs> parsed = ParseCommandArgs(args, entry.syntax);
      if (!parsed) return 1;
      context.parsed = std::move(*parsed);
    }
    // A service address that is refused stops a command that would ask the service; the
    // development key and a passthrough volume need none.
    std::string err;
    const bool local = entry.local || context.parsed.Has(u"--offline") ||
                       context.parsed.Has(u"--passthrough");
    if (!HttpClient::ReadApiBase(context.serviceBase, err) && !local) {
      PrintError("%s\n", err.c_str());
      return 1;
    }
    if (entry.holdsKey) sys::KeepOutOfCrashDumps();
    const int code = entry.run(context);
    std::fflush(stdout);
    return code;
  }
  return PrintUnknownCommand(args[1]);
}

}  // namespace tsn
