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
  bool givenVault = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    if (optionsEnded || !IsOption(arg)) {
      out.words.push_back(arg);
    } else if (arg == u"--") {
      optionsEnded = true;
    } else if (syntax.takesVault && arg == kVaultOption) {
      // A value that begins with "--" is the next option, typed after a forgotten value.
      if (i + 1 == args.size() || args[i + 1].rfind(u"--", 0) == 0) {
        RefuseArgument(syntax.word, "选项 --vault 缺少保险库标识");
        return std::nullopt;
      }
      out.vaultId = ToUtf8(args[++i]);
      givenVault = true;
    } else if (std::find(syntax.flags.begin(), syntax.flags.end(), arg) != syntax.flags.end()) {
      out.flags.push_back(arg);
    } else {
      RefuseArgument(syntax.word, "未知选项: " + ToUtf8(arg));
      return std::nullopt;
    }
  }
  if (syntax.oneKeySource) {
    std::vector<std::u16string_view> sources;
    for (const std::u16string_view flag : syntax.flags) {
      if (!flag.empty() && out.Has(flag)) sources.push_back(flag);
    }
    if (givenVault) sources.push_back(kVaultOption);
    if (sources.size() > 1) {
      RefuseArgument(syntax.word, "选项 " + ToUtf8(sources[0]) + " 与 " + ToUtf8(sources[1]) +
                                      " 互相矛盾，不能同时使用");
      return std::nullopt;
    }
  }
  if (out.words.size() > syntax.words) {
    const size_t extra = syntax.lastWordLast && syntax.words > 0 ? syntax.words - 1 : syntax.words;
    RefuseArgument(syntax.word, "多余的参数: " + ToUtf8(out.words[extra]) +
                                  "（路径中有空格时请用引号把整个路径括起来）");
    return std::nullopt;
  }
  if (out.words.size() < syntax.words) {
    PrintError("%s", UsageText().c_str());
    return std::nullopt;
  }
  return out;
}

bool AsksForHelp(const std::vector<std::u16string>& args) {
  for (size_t i = 2; i < args.size() && args[i] != u"--"; ++i) {
    if (args[i] == u"--help" || args[i] == u"-h") return true;
  }
  return false;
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
