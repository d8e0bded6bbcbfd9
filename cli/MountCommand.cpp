// mount: a backing folder mounted as a drive until Ctrl+C (or Ctrl+Break, Ctrl+\) or the end
// of the offline grace, with the session's events printed as they happen.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
#include "cli/MountNotify.h"
#include "cli/MountStop.h"
#include "platform/ConsoleOutput.h"
#include "platform/Interrupt.h"
#include "service/MountSession.h"

namespace tsn {
namespace {

// Serves the prepared session until the drive is gone. Ctrl+C is caught only meanwhile: its
// watch thread stops the session (MountStop), and is joined before the session can be
// destroyed; a closing console window holds the process until then. A drive ended before its open files were closed makes the exit code 1.
int RunUntilStopped(MountSession& session) {
  MountStop stop(session);
  sys::InterruptWatch watch;
  const bool watching = watch.Start([&stop] { stop.Press(); }, [&stop] { stop.Ending(); });
  if (!watching) {
    sys::PrintOut("⚠️ 无法接管 Ctrl+C，卸载请结束挂载点上的文件系统\n");
    std::fflush(stdout);
  }
  const int result = session.Run();
  stop.Ended();
  watch.Stop();
  return result == 0 && stop.Forced() ? 1 : result;
}

}  // namespace

int MountCommand(const CliContext& context) {
  const CommandArgs& args = context.parsed;
  if (!CheckPathArgument(args.words[0]) || !CheckPathArgument(args.words[1])) return 1;

  MountSessionConfig config;
  config.apiBase = context.serviceBase;
  config.vaultId = args.vaultId;
  config.backingDir = args.words[0];
  config.mountPoint = args.words[1];
  config.passthrough = args.Has(u"--passthrough");
  config.devOffline = args.Has(u"--offline");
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
