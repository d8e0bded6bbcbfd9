// mount: a backing folder mounted as a drive until Ctrl+C (or Ctrl+Break, Ctrl+\) or the end
// of the offline grace, with the session's events printed as they happen.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
#include "cli/ConsoleStop.h"
#include "cli/MountNotify.h"
#include "cli/MountStop.h"
#include "platform/ConsoleOutput.h"
#include "service/MountSession.h"

namespace tsn {
namespace {

// The last line of a mount and the exit code: a drive that was ended under the files open on it
// (a forced stop, the end of the offline grace) says so and exits with 1, with a warning of lost
// changes when files were open to be written (or could not be counted); a forced stop that cut
// off no file (a program only had its working folder there) and a drive unmounted cleanly exit
// with the file system's result (0, 2 after a dispatcher failure, 3 when the driver ended the
// drive).
int ReportEnd(int result, const MountStop& stop, bool graceExpired) {
  std::string line;
  int code = result;
  const std::optional<OpenFileCount> cutOff = stop.CutOff();
  if (result == 1) {
    return 1;  // nothing was mounted; the failure has been told already
  } else if (graceExpired) {
    line = "⛔ 已因离线宽限到期强制卸载：仍在进行的读写已被中断，未保存的修改可能丢失\n";
    code = 1;
  } else if (stop.Forced() && cutOff && cutOff->files == 0) {
    line = "已卸载 (rc=" + std::to_string(result) +
           ")：强制卸载时盘上没有打开的文件，没有数据丢失（以它为工作目录的程序需换个目录）\n";
  } else if (stop.Forced() && cutOff && cutOff->writable == 0) {
    line = "⛔ 已强制卸载：" + std::to_string(cutOff->files) +
           " 个打开的文件的读取已被中断（没有为写入打开的文件，数据无损）\n";
    code = 1;
  } else if (stop.Forced()) {
    line = "⛔ 已强制卸载：仍在进行的读写已被中断，未保存的修改可能丢失\n";
    code = 1;
  } else {
    line = MountEventText(MountEvent::Unmounted, std::string(), result);
  }
  if (code != 0) {  // a forced end or a lost drive is a failure: told where failures go
    PrintError("%s", line.c_str());
    return code;
  }
  sys::WriteOut(line);
  std::fflush(stdout);
  return code;
}

// Serves the prepared session until the drive is gone. The console's stop hands its presses to
// the drive's stop (MountStop) meanwhile, and takes them back before the session can be
// destroyed; a closing console window holds the process until then. A stop asked before the
// drive was mounted ends Run at once, with the service session released. How the drive ended
// gives the last line and the exit code (ReportEnd).
int RunUntilStopped(MountSession& session, ConsoleStop& consoleStop) {
  MountStop stop(session);
  session.SetDriveGone([&stop] { stop.DriveGone(); });
  consoleStop.HandTo([&stop] { stop.Press(); }, [&stop] { stop.HangUp(); },
                     [&stop] { stop.Ending(); });
  if (!consoleStop.Watching()) {
    PrintError("⚠️ 无法接管 Ctrl+C，卸载请结束挂载点上的文件系统\n");
  }
  if (consoleStop.Asked()) session.RequestStop();
  const int result = session.Run();
  stop.Ended();
  consoleStop.TakeBack();
  return ReportEnd(result, stop, session.GraceExpired());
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
  ConsoleStop& stop = *context.stop;
  config.mountAsked = stop.MountAsked();
  config.keepGoing = stop.KeepGoing();

  MountSession session;
  // The end of the mount is told once the program knows how it ended (ReportEnd).
  session.SetNotify([](MountEvent event, const std::string& text, long long number) {
    if (event != MountEvent::Unmounted) ConsoleMountNotify(event, text, number);
  });
  std::vector<VaultInfo> candidates;
  std::string err;
  if (!session.Prepare(config, &candidates, err)) {
    if (stop.Asked()) {  // whatever the request opened has been released
      PrintError("已停止：未挂载（收到退出信号）\n");
      return stop.ExitCode();
    }
    if (!candidates.empty()) PrintVaults(candidates);
    PrintError("%s\n", err.c_str());
    return 1;
  }
  return RunUntilStopped(session, stop);
}

}  // namespace tsn
