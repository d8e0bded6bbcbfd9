// mount: a backing folder mounted as a drive until Ctrl+C (or Ctrl+Break, Ctrl+\) or the end
// of the offline grace, with the session's events printed as they happen.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
#include "cli/MountNotify.h"
#include "cli/VaultOptions.h"
#include "platform/ConsoleOutput.h"
#include "platform/Interrupt.h"
#include "service/MountSession.h"

namespace tsn {
namespace {

// Serves the prepared session until the drive is gone. Ctrl+C is caught only meanwhile: its
// watch thread prints the notice and asks the session to stop, and is joined before the session
// can be destroyed.
int RunUntilStopped(MountSession& session) {
  sys::InterruptWatch watch;
  const bool watching = watch.Start([&session] {
    sys::WriteOut("\n收到退出信号，正在优雅卸载…\n");
    std::fflush(stdout);
    session.RequestStop();
  });
  if (!watching) {
    sys::PrintOut("⚠️ 无法接管 Ctrl+C，卸载请结束挂载点上的文件系统\n");
    std::fflush(stdout);
  }
  const int result = session.Run();
  watch.Stop();
  return result;
}

}  // namespace

int MountCommand(const CliContext& context) {
  const std::vector<std::u16string>& args = context.args;
  if (!CheckPathArgument(args[2]) || !CheckPathArgument(args[3])) return 1;
  const VaultOptions options = ParseVaultOptions(args, 4);

  MountSessionConfig config;
  config.apiBase = context.serviceBase;
  config.vaultId = options.vaultId;
  config.backingDir = args[2];
  config.mountPoint = args[3];
  config.passthrough = options.passthrough;
  config.devOffline = options.offline;
  config.promptKek = ConsolePromptKek;

  MountSession session;
  session.SetNotify(ConsoleMountNotify);
  std::vector<VaultInfo> candidates;
  std::string err;
  if (!session.Prepare(config, &candidates, err)) {
    if (!candidates.empty()) PrintVaults(candidates);
    sys::PrintOut("%s\n", err.c_str());
    return 1;
  }
  return RunUntilStopped(session);
}

}  // namespace tsn
