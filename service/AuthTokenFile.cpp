// The token file: one protected blob over the compact JSON {"profile": ..., "token": ...}.
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/StateFile.h"
#include "platform/WinError.h"
#include "service/AuthClient.h"
#include "service/ProtectedJson.h"
#include "service/ServiceJson.h"

namespace tsn {
namespace {

using nlohmann::json;

// Passed to SealJson with the JSON when Save seals the token file.
constexpr char16_t kDescription[] = u"Tessarine.auth.v1";
// The size limit Load hands to OpenJsonFile.
constexpr uint64_t kMaxTokenFile = 65536;

}  // namespace

std::u16string AuthClient::StoragePath() {
  const std::u16string folder = AppDataDir();
  if (folder.empty()) return {};
  return sys::JoinPath(folder, u"auth.bin");
}

bool AuthClient::Save(std::string& err) const {
  std::vector<uint8_t> blob;
  uint32_t winErr = 0;
  if (!SealJson(json{{"profile", profile}, {"token", token}}, kDescription, blob, winErr)) {
    err = "DPAPI 加密失败: " + sys::WinErrorText(winErr);
    return false;
  }
  const std::u16string path = StoragePath();
  // Starts as a create-stage failure, so an empty StoragePath (no application-data folder) reports
  // a missing path without touching the disk.
  sys::StateWriteOutcome written{sys::StateWriteStage::kCreate, sys::kErrPathNotFound};
  if (!path.empty()) written = sys::WriteStateFile(path, blob.data(), blob.size());
  switch (written.failedAt) {
    case sys::StateWriteStage::kDone: return true;
    case sys::StateWriteStage::kCreate:
      err = "写入令牌文件失败: " + sys::WinErrorText(written.winErr);
      return false;
    // A write-stage failure leaves the switch and gets the message below, which has no error text.
    case sys::StateWriteStage::kWrite: break;
  }
  err = "写入令牌文件失败";
  return false;
}

bool AuthClient::Load() {
  auto obj = OpenJsonFile(StoragePath(), kMaxTokenFile);
  // A file that yields no JSON object returns here before any member changes.
  if (!obj || !obj->is_object()) return false;
  token = StringMember(*obj, "token");
  const auto p = obj->find("profile");
  // A file without a profile still loads with an empty object; only the token decides the result.
  profile = p != obj->end() ? std::move(*p) : json::object();
  return !token.empty();
}

}  // namespace tsn
