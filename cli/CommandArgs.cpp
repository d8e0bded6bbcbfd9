#include "cli/CommandArgs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cli/CliMain.h"
#include "platform/ConsoleOutput.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr std::u16string_view kVaultOption = u"--vault";

bool IsOption(const std::u16string& arg) { return arg.size() > 1 && arg[0] == u'-'; }

void RefuseArgument(std::u16string_view word, const std::string& line) {
  PrintError("%s\n用法:\n%s", line.c_str(), CommandUsage(word).c_str());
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
        RefuseArgument(syntax.word, "选项 --vault 缺少保险库标识");
        return std::nullopt;
      }
      out.vaultId = ToUtf8(args[++i]);  // the next argument whatever it looks like
    } else if (std::find(syntax.flags.begin(), syntax.flags.end(), arg) != syntax.flags.end()) {
      out.flags.push_back(arg);
    } else {
      RefuseArgument(syntax.word, "未知选项: " + ToUtf8(arg));
      return std::nullopt;
    }
  }
  if (out.words.size() > syntax.words) {
    RefuseArgument(syntax.word, "多余的参数: " + ToUtf8(out.words[syntax.words]) +
                                  "（路径中有空格时请用引号把整个路径括起来）");
    return std::nullopt;
  }
  if (out.words.size() < syntax.words) {
    PrintError("%s", UsageText().c_str());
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

void PrintError(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  va_list size;
  va_copy(size, args);
  const int n = std::vsnprintf(nullptr, 0, format, size);
  va_end(size);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  sys::WriteErr(text);
  std::fflush(stderr);
}

bool CheckPathArgument(const std::u16string& path) {
  if (IsValidUtf16(path)) return true;
  PrintError("路径参数不是有效的文本（含无法识别的字符），已拒绝: %s\n", ToUtf8(path).c_str());
  return false;
}

}  // namespace tsn
