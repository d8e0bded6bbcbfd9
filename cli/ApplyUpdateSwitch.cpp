/*
 * With fewer than seven arguments it prints what --apply-update needs and fails; otherwise it
 * defers to MissingCommand.
 */
#include <cstdio>

#include "cli/Commands.h"

namespace tsn {

int ApplyUpdateSwitch(const CliContext& context) {
  if (context.args.size() < 7) {
    std::printf("参数不足：--apply-update <zip> <targetDir> <waitPid> <relaunchExe> <sha256>\n");
    return 1;
  }
  return MissingCommand(context);
}

}  // namespace tsn
