// The account commands of the console program: login, logout, whoami and vaults.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "platform/ComputerName.h"
#include "platform/ConsoleOutput.h"
#include "platform/File.h"
#include "platform/WinError.h"
#include "service/AuthClient.h"
#include "service/DisplayText.h"
#include "service/TessarineApi.h"

namespace tsn {
namespace {

// A profile field: the string under `key` when the profile is an object holding one (control
// characters shown as escapes), else "-".
std::string ProfileText(const nlohmann::json& profile, const char* key) {
  if (!profile.is_object()) return "-";
  const auto it = profile.find(key);
  return it != profile.end() && it->is_string() ? VisibleText(it->get<std::string>()) : "-";
}

}  // namespace

int LoginCommand(const CliContext& context) {
  AuthClient auth(context.serviceBase);
  const std::u16string device = sys::ComputerName().value_or(u"unknown-pc");
  std::string err;
  if (!auth.Login(device, err)) {
    PrintError("登录失败: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

int LogoutCommand(const CliContext& context) {
  AuthClient auth(context.serviceBase);
  (void)auth.Load();
  (void)auth.Logout();
  sys::PrintOut("已退出登录\n");
  // The logout stands either way; a token file that is still there is worth a warning, since
  // the next start would find it.
  const std::u16string path = AuthClient::StoragePath();
  if (!path.empty()) {
    const uint32_t err = sys::RemoveFile(path) ? sys::kErrSuccess : sys::LastWinError();
    if (err != sys::kErrSuccess && err != sys::kErrFileNotFound && err != sys::kErrPathNotFound) {
      PrintError("警告: 令牌文件未能删除（winerr=%u）: %s\n", err, ToUtf8(path).c_str());
    }
  }
  return 0;
}

int WhoAmICommand(const CliContext& context) {
  AuthClient auth(context.serviceBase);
  if (!LoadStoredLogin(auth)) return 1;
  std::string err;
  if (!auth.Validate(err)) {
    PrintError("登录校验失败: %s\n", err.c_str());
    return 1;
  }
  sys::PrintOut("昵称: %s\n用户编号: %s\n", ProfileText(auth.profile, "nickName").c_str(),
                ProfileText(auth.profile, "userCode").c_str());
  return 0;
}

int VaultsCommand(const CliContext& context) {
  AuthClient auth(context.serviceBase);
  if (!LoadStoredLogin(auth)) return 1;
  const TessarineApi api(context.serviceBase, auth.token);
  std::vector<VaultInfo> vaults;
  std::string err;
  if (!api.ListVaults(vaults, err)) {
    PrintError("查询失败: %s\n", err.c_str());
    return 1;
  }
  PrintVaults(vaults);
  return 0;
}

bool LoadStoredLogin(AuthClient& auth) {
  if (auth.Load() && !auth.token.empty()) return true;
  PrintError("未登录或令牌损坏，请先 tessarine-cli login\n");
  return false;
}

void PrintVaults(const std::vector<VaultInfo>& vaults) {
  if (vaults.empty()) {
    sys::PrintOut("（没有保险库，先用 mkvault <名称> 创建）\n");
    return;
  }
  // Columns of 22, 24 and 16 terminal columns, so that CJK names keep the table aligned; the
  // service's texts are shown with their control characters as escapes.
  const auto row = [](std::string_view id, std::string_view name, std::string_view mode,
                      const std::string& version) {
    sys::WriteOut(PadToWidth(VisibleText(id), 22) + " " + PadToWidth(VisibleText(name), 24) +
                  " " + PadToWidth(VisibleText(mode), 16) + " " + version + "\n");
  };
  row("vaultId", "名称", "包裹模式", "algoVer");
  for (const VaultInfo& v : vaults) {
    row(v.vaultId, v.vaultName, v.wrapMode, std::to_string(static_cast<int>(v.algoVer)));
  }
}

}  // namespace tsn
