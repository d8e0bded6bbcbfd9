#include "cli/CliMain.h"

#include <cstdio>
#include <string_view>

#include "cli/Commands.h"
#include "cli/UpdateApply.h"
#include "platform/Console.h"
#include "platform/ConsoleOutput.h"
#include "service/HttpClient.h"

namespace tsn {
namespace {

// The update hand-over: with values missing it prints its own one-line message.
int ApplyUpdateSwitch(const CliContext& context) { return ApplyUpdateCommand(context.args); }

struct CommandEntry {
  std::u16string_view word;
  size_t minArgs;  // counting the program name
  int (*run)(const CliContext&);
};

// Tested in this order; the first word that matches with enough arguments runs. A word without
// enough arguments falls through to the usage text. "--apply-update" takes every count: with
// values missing it prints its own message.
constexpr CommandEntry kCommands[] = {
    {u"--apply-update", 2, ApplyUpdateSwitch},
    {u"login", 2, LoginCommand},
    {u"logout", 2, LogoutCommand},
    {u"whoami", 2, WhoAmICommand},
    {u"vaults", 2, VaultsCommand},
    {u"mkvault", 3, MkVaultCommand},
    {u"wrap-mode", 4, WrapModeCommand},
    {u"mount", 4, MountCommand},
    {u"migrate", 3, MigrateCommand},
    {u"selftest", 2, SelfTestCommand},
};

int PrintUsage() {
  const std::string usage = UsageText();
  sys::WriteOut(usage);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int RunCli(const std::vector<std::u16string>& args) {
  sys::UseUtf8ConsoleOutput();
  const CliContext context{args, HttpClient::DefaultApiBase()};
  if (args.size() < 2) return PrintUsage();
  for (const CommandEntry& entry : kCommands) {
    if (args[1] == entry.word && args.size() >= entry.minArgs) {
      const int code = entry.run(context);
      std::fflush(stdout);
      return code;
    }
  }
  return PrintUsage();
}

}  // namespace tsn
