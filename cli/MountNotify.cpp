/*
 * Turns each mount event into its console line and prints it: MountEventText builds the text from
 * the event, its text and its number, and ConsoleMountNotify writes any non-empty result in one
 * write and flushes stdout.
 */
#include "cli/MountNotify.h"

#include <cstdio>

#include "platform/ConsoleOutput.h"

namespace tsn {

std::string MountEventText(MountEvent event, const std::string& text, long long number) {
  switch (event) {
    case MountEvent::Status:
    case MountEvent::Mounting:
      return text + "\n";
    case MountEvent::OfflineGraceStarted:
      return "\n⚠️ 服务器不可达（" + text + "）：进入离线宽限（" + FmtRemain(number) +
             "），联网恢复自动解除，到期将自动卸载\n";
    case MountEvent::OfflineGraceTick:
      // Starts with a carriage return and has no line break, so each tick overwrites the previous
      // one in place; the trailing spaces blank out what is left of a longer earlier tick.
      return "\r⏳ 离线宽限剩余 " + FmtRemain(number) + "（" + text + "）          ";
    case MountEvent::Reconnected:
      return "\n✅ 连接已恢复，离线宽限解除\n";
    case MountEvent::GraceExpired:
      // A number of zero or below chooses the text for a grace switched off (offlineGraceHours=0).
      return number > 0
                 ? "\n⛔ 离线宽限已到期，正在自动卸载（请立即保存工作）…\n"
                 : "\n⛔ 服务器不可达且离线宽限已关闭（offlineGraceHours=0），正在自动卸载…\n";
    case MountEvent::HeartbeatConflict:
      return "\n⚠️ 心跳冲突: " + text + "（挂载会话已被接管/过期，请尽快保存工作）\n";
    case MountEvent::HeartbeatFailed:
      return "\n⚠️ 心跳失败: " + text + "\n";
    case MountEvent::Unmounted:
      // 1: the mount failed, nothing was mounted; the failure has been told already.
      if (number == 1) return {};
      if (number == kUnmountedDriveLost) {
        return "⛔ 驱动器已丢失：这个盘被外部结束了（WinFsp 的服务或驱动被停止，或 FUSE 连接被中断、"
               "被强制卸载）；已写到盘上的内容已写回后备目录，仍在用它的程序此后的读写都已失败，"
               "它们尚未写入的修改已丢失\n";
      }
      return "已卸载 (rc=" + std::to_string(number) + ")\n";
  }
  // Reached only for an event value outside the listed cases; the empty line prints nothing.
  return {};
}

void ConsoleMountNotify(MountEvent event, const std::string& text, long long number) {
  const std::string line = MountEventText(event, text, number);
  // Unmounted with result 1 gives an empty line, so a failed mount adds nothing here.
  if (line.empty()) return;
  sys::WriteOut(line);  // one write: lines of two threads never mix
  std::fflush(stdout);
}

}  // namespace tsn
