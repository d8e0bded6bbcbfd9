/*
 * Reads the mount and migrate switches from a given index onward, and screens path arguments with
 * IsValidUtf16, printing a refusal that shows the path in UTF-8 when the check fails.
 */
#include "cli/VaultOptions.h"

#include <cstdio>

#include "platform/ConsoleOutput.h"
#include "platform/Utf.h"

namespace tsn {

VaultOptions ParseVaultOptions(const std::vector<std::u16string>& args, size_t first) {
  VaultOptions options;
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] == u"--passthrough") {
      options.passthrough = true;
    } else if (args[i] == u"--offline") {
      options.offline = true;
    } else if (args[i] == u"--vault" && i + 1 < args.size()) {
      options.vaultId = ToUtf8(args[++i]);
    }
  }
  return options;
}

bool CheckPathArgument(const std::u16string& path) {
  if (IsValidUtf16(path)) return true;
  sys::PrintOut("路径参数不是有效的文本（含无法识别的字符），已拒绝: %s\n", ToUtf8(path).c_str());
  return false;
}

}  // namespace tsn
