/*
 * Runs the account jobs on the worker. Each job builds its own AuthClient from the base address
 * and fills a TaskResult with its kind, flags and message. Login and refresh share FillUser and
 * FillAvatar. These read only the string members of the profile object; a member that is missing
 * or not a string leaves its field empty. Refresh also lists the vaults with the token it has just
 * validated.
 */
#include "gui/app/AccountJobs.h"

#include <vector>

#include "gui/app/AvatarLoader.h"
#include "platform/Utf.h"
#include "service/AuthClient.h"
#include "service/TessarineApi.h"

namespace tsn {
namespace {

using Result = TaskQueue::TaskResult;

// The profile member `name` when it is a string.
const std::string* ProfileText(const nlohmann::json& profile, const char* name) {
  // A profile that is not an object gives no member at all, rather than throwing on find.
  if (!profile.is_object()) return nullptr;
  const auto found = profile.find(name);
  if (found == profile.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

void FillUser(Result& result, const nlohmann::json& profile) {
  if (const std::string* nick = ProfileText(profile, "nickName")) {
    result.displayName = ToUtf16(*nick);
  }
  if (const std::string* code = ProfileText(profile, "userCode")) {
    result.userCode = ToUtf16(*code);
  }
}

// The avatar's address and, when it loads, its picture; a picture that does not load leaves
// the result without one and says nothing.
void FillAvatar(Result& result, const nlohmann::json& profile, const std::string& apiBase,
                const AvatarDecodeFn& decode) {
  if (const std::string* avatar = ProfileText(profile, "userAvatar")) result.avatarUrl = *avatar;
  if (result.avatarUrl.empty()) return;
  AvatarImage image;
  std::string ignored;
  // The loader's error text is dropped on purpose; on failure avatarUrl stays set, but there are
  // no pixels and the size stays zero.
  if (!LoadAvatar(result.avatarUrl, apiBase, decode, image, ignored)) return;
  result.avatarPixels = std::move(image.pixels);
  result.avatarWidth = image.width;
  result.avatarHeight = image.height;
}

}  // namespace

Result RunLoginJob(const std::string& apiBase, const std::optional<std::u16string>& computerName,
                   const AvatarDecodeFn& decode) {
  Result result;
  result.kind = TaskQueue::kKindLogin;
  AuthClient auth(apiBase);
  std::string err;
  // An unreadable computer name falls back to kUnknownDevice rather than failing the login.
  if (!auth.Login(computerName.value_or(kUnknownDevice), err)) {
    result.message = u"登录失败：" + ToUtf16(err);
    return result;
  }
  if (!auth.Validate(err)) {
    result.message = u"登录校验失败：" + ToUtf16(err);
    return result;
  }
  result.ok = true;
  result.loggedIn = true;
  FillUser(result, auth.profile);
  FillAvatar(result, auth.profile, apiBase, decode);
  result.message = u"已登录：" + result.displayName;
  // Asks for a refresh job next, so the vault list is fetched after a successful login.
  result.refreshAfter = true;
  return result;
}

Result RunLogoutJob(const std::string& apiBase) {
  Result result;
  result.kind = TaskQueue::kKindLogout;
  result.ok = true;
  AuthClient auth(apiBase);
  (void)auth.Load();
  auth.Logout();
  result.message = u"已退出登录";
  return result;
}

Result RunRefreshJob(const std::string& apiBase, const AvatarDecodeFn& decode) {
  Result result;
  result.kind = TaskQueue::kKindRefresh;
  result.ok = true;
  AuthClient auth(apiBase);
  // No stored token, or an empty one, gives an ok result that is not logged in and has no message;
  // the UI then shows the logged-out state.
  if (!auth.Load() || auth.token.empty()) return result;
  std::string err;
  if (!auth.Validate(err)) return result;
  result.loggedIn = true;
  FillUser(result, auth.profile);
  FillAvatar(result, auth.profile, apiBase, decode);

  const TessarineApi api(apiBase, auth.token);
  std::vector<VaultInfo> list;
  if (!api.ListVaults(list, err)) {
    // loggedIn and the user fields set above stay in the result, so the UI keeps the user and only
    // lacks the vault rows.
    result.ok = false;  // logged in, but the vaults are unknown
    result.message = u"查询保险库失败：" + ToUtf16(err);
    return result;
  }
  for (const VaultInfo& v : list) {
    // The third field is true only when the wrap mode is exactly "USER_PASSWORD".
    result.vaults.push_back({v.vaultId, ToUtf16(v.vaultName), v.wrapMode == "USER_PASSWORD"});
  }
  return result;
}

}  // namespace tsn
