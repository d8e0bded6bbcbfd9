#include "cli/CommandArgs.h"

#include <algorithm>
#include <cstdio>

#include "cli/CliMain.h"
#include "platform/ConsoleOutput.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr std::u16string_view kVaultOption = u"--vault";

bool IsOption(const std::u16string& arg) { return arg.size() > 1 && arg[0] == u'-'; }

void RefuseOption(std::u16string_view word, const std::string& line) {
  sys::WriteOut(line + "\n用法:\n" + CommandUsage(word));
  std::fflush(stdout);
}

}  // namespace

bool CommandArgs::Has(std::u16string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<CommandArgs> ParseCommandArgs(const std::vector<std::u16string>& args,
                                            const CommandSyntax& syntax) {
  CommandArgs out;
  bool optionsEnded = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    if (optionsEnded || !IsOption(arg)) {
      out.words.push_back(arg);
    } else if (arg == u"--") {
      optionsEnded = true;
    } else if (syntax.takesVault && arg == kVaultOption) {
      if (i + 1 == args.size()) {
        RefuseOption(syntax.word, "选项 --vault 缺少保险库标识");
        return std::nullopt;
      }
      out.vaultId = ToUtf8(args[++i]);  // the next argument whatever it looks like
    } else if (std::find(syntax.flags.begin(), syntax.flags.end(), arg) != syntax.flags.end()) {
      out.flags.push_back(arg);
    } else {
      RefuseOption(syntax.word, "未知选项: " + ToUtf8(arg));
      return std::nullopt;
    }
  }
  if (out.words.size() < syntax.words) {
    sys::WriteOut(UsageText());
    std::fflush(stdout);
    return std::nullopt;
  }
  return out;
}

std::string CommandUsage(std::u16string_view word) {
  const std::string usage = UsageText();
  const std::string own = "  tessarine-cli " + ToUtf8(word) + " ";
  std::string out;
  bool inCommand = false;
  for (size_t start = 0; start < usage.size();) {
    const size_t end = std::min(usage.find('\n', start), usage.size() - 1);
    const std::string line = usage.substr(start, end - start + 1);
    start = end + 1;
    if (line.rfind("  tessarine-cli ", 0) == 0) {
      inCommand = line.rfind(own, 0) == 0;
    } else if (line.rfind("    ", 0) != 0) {
      inCommand = false;  // a line of its own, not a continuation
    }
    if (inCommand) out += line;
  }
  return out;
}

bool CheckPathArgument(const std::u16string& path) {
  if (IsValidUtf16(path)) return true;
  sys::PrintOut("路径参数不是有效的文本（含无法识别的字符），已拒绝: %s\n", ToUtf8(path).c_str());
  return false;
}

}  // namespace tsn
