// The commands behind the console program's dispatcher. Each prints its own lines and returns
// the process exit code.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandArgs.h"

namespace tsn {

class AuthClient;
class ConsoleStop;
struct VaultInfo;

struct CliContext {
  const std::vector<std::u16string>& args;  // the program name first, then the command word
  std::string serviceBase;                  // the service base address, obtained once at start
  CommandArgs parsed;                       // args[2..] split by the command's syntax
  // The stop watched since the start of a command that may open a service session (mount,
  // migrate, wrap-mode); null for the others, where Ctrl+C keeps its default effect.
  ConsoleStop* stop = nullptr;
};

int LoginCommand(const CliContext& context);
int LogoutCommand(const CliContext& context);
int WhoAmICommand(const CliContext& context);
int VaultsCommand(const CliContext& context);
int MkVaultCommand(const CliContext& context);
int WrapModeCommand(const CliContext& context);
int MountCommand(const CliContext& context);
int MigrateCommand(const CliContext& context);
int SelfTestCommand(const CliContext& context);

// The stored-token check: true when the token file gave a token; otherwise prints the no-login
// line and the command ends with exit code 1.
bool LoadStoredLogin(AuthClient& auth);

// The warning printed before a new security password is asked for.
void PrintZeroKnowledgeWarning();

// The vault table ("%-22s %-24s %-16s %s" columns, widths in bytes), or a hint when empty.
void PrintVaults(const std::vector<VaultInfo>& vaults);

}  // namespace tsn
