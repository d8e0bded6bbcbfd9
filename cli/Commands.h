// The commands behind the console program's dispatcher. Each prints its own lines and returns
// the process exit code.
#pragma once

#include <string>
#include <vector>

namespace tsn {

struct VaultInfo;

struct CliContext {
  const std::vector<std::u16string>& args;  // the program name first, then the command word
  std::string serviceBase;                  // the service base address, obtained once at start
};

int LoginCommand(const CliContext& context);
int LogoutCommand(const CliContext& context);
int WhoAmICommand(const CliContext& context);
int VaultsCommand(const CliContext& context);
int SelfTestCommand(const CliContext& context);

// Commands that this program does not carry yet: they say so and fail.
int MissingCommand(const CliContext& context);

// The vault table ("%-22s %-24s %-16s %s" columns, widths in bytes), or a hint when empty.
void PrintVaults(const std::vector<VaultInfo>& vaults);

}  // namespace tsn
