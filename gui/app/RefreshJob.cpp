/*
 * Builds the refresh result: the stored token is loaded and checked with the service, the
 * profile's string members fill the user fields, and the vault list becomes the rows.
 */
#include "gui/app/RefreshJob.h"

#include <vector>

#include "platform/Utf.h"
#include "service/AuthClient.h"
#include "service/TessarineApi.h"

namespace tsn {
namespace {

// The profile member `name` when it is a string.
const std::string* ProfileText(const nlohmann::json& profile, const char* name) {
  // A profile that is not an object, or a member that is missing or not a string, gives null, so
  // that field stays empty.
  if (!profile.is_object()) return nullptr;
  const auto found = profile.find(name);
  if (found == profile.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

void FillUser(TaskQueue::TaskResult& result, const nlohmann::json& profile) {
  if (const std::string* nick = ProfileText(profile, "nickName")) {
    result.displayName = ToUtf16(*nick);
  }
  if (const std::string* code = ProfileText(profile, "userCode")) {
    result.userCode = ToUtf16(*code);
  }
  // The avatar's address only: loading its picture is the avatar loader's.
  if (const std::string* avatar = ProfileText(profile, "userAvatar")) result.avatarUrl = *avatar;
}

}  // namespace

TaskQueue::TaskResult RunRefreshJob(const std::string& apiBase) {
  TaskQueue::TaskResult result;
  result.kind = TaskQueue::kKindRefresh;
  result.ok = true;
  AuthClient auth(apiBase);
  // With no stored login or an empty token, this returns before any network call: logged out, with
  // no message.
  if (!auth.Load() || auth.token.empty()) return result;
  std::string err;
  if (!auth.Validate(err)) return result;
  result.loggedIn = true;
  FillUser(result, auth.profile);

  const TessarineApi api(apiBase, auth.token);
  std::vector<VaultInfo> list;
  if (!api.ListVaults(list, err)) {
    result.message = u"查询保险库失败：" + ToUtf16(err);
    return result;
  }
  // A vault counts as zero-knowledge only when its wrap mode is exactly USER_PASSWORD.
  for (const VaultInfo& v : list) {
    result.vaults.push_back({v.vaultId, ToUtf16(v.vaultName), v.wrapMode == "USER_PASSWORD"});
  }
  return result;
}

}  // namespace tsn
