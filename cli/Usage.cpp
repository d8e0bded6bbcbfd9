/*
 * Builds the console program's help text: a heading, then one line per command with the syntax
 * indented by two spaces and the description padded to a fixed column, plus continuation lines
 * that put further text at that same column.
 */
#include <string_view>

#include "cli/CliMain.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Descriptions start in this column (counted in characters, not bytes or display width).
constexpr size_t kDescriptionColumn = 53;

void AppendCommand(std::string& out, std::string_view syntax, std::string_view description) {
  std::string line = "  ";
  line += syntax;
  // Counted in UTF-16 units so that each Chinese character counts once rather than as its three
  // UTF-8 bytes.
  const size_t chars = ToUtf16(line).size();
  // Pads up to the column, but a syntax that already reaches it gets a single space: "
  // tessarine-cli login" is 21 units and gets 32 spaces, while the wrap-mode line is 54 units and
  // gets one.
  line.append(chars < kDescriptionColumn ? kDescriptionColumn - chars : 1, ' ');
  out += line;
  out += description;
  out += '\n';
}

void AppendContinuation(std::string& out, std::string_view rest) {
  out.append(kDescriptionColumn, ' ');
  out += rest;
  out += '\n';
}

}  // namespace

std::string UsageText() {
  std::string out = "Tessarine 客户端\n";
  AppendCommand(out, "tessarine-cli login", "扫码登录（浏览器确认）");
  AppendCommand(out, "tessarine-cli logout", "退出登录");
  AppendCommand(out, "tessarine-cli whoami", "当前用户");
  AppendCommand(out, "tessarine-cli vaults", "保险库列表");
  AppendCommand(out, "tessarine-cli mkvault <名称> [--password]", "创建保险库（--password=零知识模式）");
  AppendCommand(out, "tessarine-cli wrap-mode <vaultId> <custody|password>", "包裹模式迁移");
  AppendCommand(out, "tessarine-cli mount <后备目录> <X:> [--vault <id>]", "在线挂载（服务端取钥；");
  AppendContinuation(out, "服务端不可达且离线缓存有效时自动离线挂载）");
  AppendCommand(out, "tessarine-cli mount <后备目录> <X:> --offline", "离线开发模式");
  AppendCommand(out, "tessarine-cli mount <后备目录> <X:> --passthrough", "直通模式（不加密）");
  // At 57 units this syntax runs past the column, so its description goes on the continuation line
  // below.
  out += "  tessarine-cli migrate <后备目录> [--vault <id>] [--offline]\n";  // described below
  AppendContinuation(out, "v1 旧格式文件原地迁移为 v2");
  AppendCommand(out, "tessarine-cli selftest", "加密自测");
  out += "  环境变量 TESSARINE_API_BASE 可指向本机服务端（仅 http://localhost 开发用）\n";
  return out;
}

}  // namespace tsn
