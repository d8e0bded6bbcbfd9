/*
 * Splits a command's arguments after the command word into words, known flags and a "--vault" id,
 * and refuses bad input with a one-line message and that command's usage lines. The usage lines
 * are cut out of the full UsageText: a line beginning "  tessarine-cli WORD " and the four-space
 * continuation lines after it. The names of missing words are read from the first of those lines.
 * Every refusal goes through PrintError, which flushes standard output first so that both streams
 * reach a terminal in order.
 */
#include "cli/CommandArgs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cli/CliMain.h"
#include "platform/ConsoleOutput.h"
#include "platform/Utf.h"
#include "service/DisplayText.h"

namespace tsn {
namespace {

constexpr std::u16string_view kVaultOption = u"--vault";

// A lone "-" has size 1, so it counts as a word and not as an option.
bool IsOption(const std::u16string& arg) { return arg.size() > 1 && arg[0] == u'-'; }

void RefuseArgument(std::u16string_view word, const std::string& line) {
  PrintError("%s\n用法:\n%s", line.c_str(), CommandUsage(word).c_str());
}

// An argument as typed, for a message: escapes and controls shown, not acted on.
std::string Shown(std::u16string_view arg) { return VisibleText(ToUtf8(arg)); }

// The names its usage gives the words of a command ("<后备目录>", "<X:>"), in order.
std::vector<std::string> WordNames(std::u16string_view word) {
  const std::string usage = CommandUsage(word);
  const std::string lead = "  tessarine-cli " + ToUtf8(word) + " ";
  std::vector<std::string> names;
  if (usage.rfind(lead, 0) != 0) return names;
  // Only the first usage line of the command is read: find('\n') bounds the names to the text
  // after the command word on that line.
  const std::string line = usage.substr(lead.size(), usage.find('\n') - lead.size());
  // Names are taken while each space-separated piece starts with '<'; the scan stops at the first
  // piece that does not.
  for (size_t start = 0; start < line.size() && line[start] == '<';) {
    const size_t end = std::min(line.find(' ', start), line.size());
    names.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Refuses an option given a second time; true when it was.
bool RefuseRepeated(std::u16string_view word, std::u16string_view option, bool given) {
  if (given) RefuseArgument(word, "选项 " + ToUtf8(option) + " 只能给一次");
  return given;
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
  // args[0] is the program and args[1] the command word, so parsing starts at index 2.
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
      if (RefuseRepeated(syntax.word, kVaultOption, givenVault)) return std::nullopt;
      out.vaultId = ToUtf8(args[++i]);
      givenVault = true;
    } else if (std::find(syntax.flags.begin(), syntax.flags.end(), arg) != syntax.flags.end()) {
      // Only flags listed in the syntax reach this branch, and out.Has tells whether this one was
      // already taken.
      if (RefuseRepeated(syntax.word, arg, out.Has(arg))) return std::nullopt;
      out.flags.push_back(arg);
    } else {
      RefuseArgument(syntax.word, "未知选项: " + Shown(arg));
      return std::nullopt;
    }
  }
  if (syntax.oneKeySource) {
    std::vector<std::u16string_view> sources;
    // Empty slots of the fixed two-entry flags array are skipped.
    for (const std::u16string_view flag : syntax.flags) {
      if (!flag.empty() && out.Has(flag)) sources.push_back(flag);
    }
    if (givenVault) sources.push_back(kVaultOption);
    // Flags are collected before the vault option, so "--offline" given with "--vault" is reported
    // as "--offline 与 --vault".
    if (sources.size() > 1) {
      RefuseArgument(syntax.word, "选项 " + ToUtf8(sources[0]) + " 与 " + ToUtf8(sources[1]) +
                                      " 互相矛盾，不能同时使用");
      return std::nullopt;
    }
  }
  if (out.words.size() > syntax.words) {
    // For mount (2 words, lastWordLast), typing C:\My Dir X: gives three words, and extra = 1
    // names "Dir", the piece before the mount point; without lastWordLast, extra = 2 names the
    // third word.
    const size_t extra = syntax.lastWordLast && syntax.words > 0 ? syntax.words - 1 : syntax.words;
    RefuseArgument(syntax.word, "多余的参数: " + Shown(out.words[extra]) +
                                  "（路径中有空格时请用引号把整个路径括起来）");
    return std::nullopt;
  }
  if (out.words.size() < syntax.words) {
    const std::vector<std::string> names = WordNames(syntax.word);
    std::string missing;
    // The check against names.size() keeps the loop in range when the usage line names fewer words
    // than syntax.words.
    for (size_t k = out.words.size(); k < syntax.words && k < names.size(); ++k) {
      missing += (missing.empty() ? "" : " ") + names[k];
    }
    PrintError("缺少参数: %s\n%s", missing.c_str(), UsageText().c_str());
    return std::nullopt;
  }
  return out;
}

bool AsksForHelp(const std::vector<std::u16string>& args) {
  // The scan stops at "--", so a "--help" typed after it is taken as a word.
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
    // Without a trailing newline, find returns npos and the min ends the last line at the final
    // character.
    const size_t end = std::min(usage.find('\n', start), usage.size() - 1);
    const std::string line = usage.substr(start, end - start + 1);
    start = end + 1;
    // A command line opens a section, which is kept only for this word; lines that start with four
    // spaces continue the current section.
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
  // A first pass with a null buffer measures the length; it uses a copy because a va_list is used
  // up by one pass.
  const int n = std::vsnprintf(nullptr, 0, format, size);
  va_end(size);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // size()+1 lets vsnprintf put its terminating zero into the string's own null slot.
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
