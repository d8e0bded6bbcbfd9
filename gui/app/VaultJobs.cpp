/*
 * Runs the create, rename and delete vault jobs against the service, each returning a
 * TaskQueue::TaskResult. ServiceJob loads the stored login, builds the API client and runs the
 * job's lambda. kind is always set, ok only on success, and the message is either the lambda's
 * success text or the prefix and the reason. Rename and delete also set vaultId whatever the
 * outcome.
 */
#include "gui/app/VaultJobs.h"

#include <openssl/crypto.h>

#include <optional>

#include "platform/Utf.h"
#include "service/AuthClient.h"
#include "service/TessarineApi.h"

namespace tsn {
namespace {

using Result = TaskQueue::TaskResult;

constexpr char16_t kNotLoggedIn[] = u"未登录";

// The service client of the stored login; none without a token.
std::optional<TessarineApi> LoggedInApi(const std::string& apiBase) {
  AuthClient auth(apiBase);
  // A failed load or an empty token gives nothing, so no request is sent.
  if (!auth.Load() || auth.token.empty()) return std::nullopt;
  return TessarineApi(apiBase, auth.token);
}

void WipeText(std::u16string& text) {
  // Overwrites the whole capacity plus the terminator unit, so old content past size() is cleared
  // too, then empties the string.
  OPENSSL_cleanse(text.data(), (text.capacity() + 1) * sizeof(char16_t));
  text.clear();
}

// What the three jobs share: nothing is sent without a stored login; `call` asks the service
// and, on success, fills the rest of the result; every failure is `failPrefix` and the reason.
template <class Call>
Result ServiceJob(int kind, const std::string& apiBase, const char16_t* failPrefix, Call&& call) {
  Result r;
  r.kind = kind;
  const std::optional<TessarineApi> api = LoggedInApi(apiBase);
  if (!api) {
    r.message = std::u16string(failPrefix) + kNotLoggedIn;
    return r;
  }
  std::string err;
  // The lambda may have filled fields of r before failing; only the message is replaced with the
  // failure text.
  if (!call(*api, r, err)) {
    r.message = std::u16string(failPrefix) + ToUtf16(err);
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace

Result RunCreateJob(const std::string& apiBase, WizardInput input) {
  // The password is wiped before any request and never sent.
  WipeText(input.securityPassword);  // custody vaults only: the wizard never sends one
  return ServiceJob(TaskQueue::kKindCreated, apiBase, u"创建失败：",
                    [&](const TessarineApi& api, Result& r, std::string& err) {
                      std::string id;
                      if (!api.CreateVault(ToUtf8(input.name), id, err)) return false;
                      // newVaultId and localDir are filled only after the service reports success.
                      r.newVaultId = id;
                      r.localDir = input.localDir;
                      r.message = u"保险库已创建：" + input.name + u"（托管）";
                      return true;
                    });
}

Result RunRenameJob(const std::string& apiBase, const UiVaultRow& row,
                    const std::u16string& newName) {
  Result r = ServiceJob(TaskQueue::kKindRenamed, apiBase, u"重命名失败：",
                        [&](const TessarineApi& api, Result& done, std::string& err) {
                          if (!api.RenameVault(row.id, ToUtf8(newName), err)) return false;
                          done.message = u"已重命名为「" + newName + u"」";
                          return true;
                        });
  // Set after ServiceJob returns, so even a failed result names the vault of its row.
  r.vaultId = row.id;
  return r;
}

Result RunDeleteJob(const std::string& apiBase, const UiVaultRow& row) {
  Result r = ServiceJob(TaskQueue::kKindDeleted, apiBase, u"删除失败：",
                        [&](const TessarineApi& api, Result& done, std::string& err) {
                          if (!api.DeleteVault(row.id, err)) return false;
                          done.message =
                              u"保险库已删除：" + row.name + u"（本地后备目录文件需自行清理）";
                          return true;
                        });
  r.vaultId = row.id;
  return r;
}

}  // namespace tsn
