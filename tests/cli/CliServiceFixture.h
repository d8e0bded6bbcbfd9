// The command-line program run against the fake vault service, in an application data folder
// of its own.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/KekCrypto.h"
#include "service/AuthClient.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppData.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {

// What a command that needs an account says without a valid login.
inline constexpr char kNoLogin[] = "未登录或令牌损坏，请先 tessarine-cli login\n";

class CliServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    api_.emplace("TESSARINE_API_BASE", service_.BaseUrl());
  }

  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(TSN_CLI_PATH, args);
  }

  // Stores a login the way the login command leaves it.
  void StoreLogin(const std::string& token = "tok",
                  const nlohmann::json& profile = {{"nickName", "测试用户"}}) {
    service_.AddToken(token, profile);
    AuthClient auth(service_.BaseUrl());
    auth.token = token;
    auth.profile = profile;
    std::string err;
    ASSERT_TRUE(auth.Save(err)) << err;
  }

  // A zero-knowledge vault whose key is kMasterKey under `password` (cheap KDF costs).
  void PutZeroKnowledgeVault(const std::string& id, const std::string& password) {
    KdfParams params = NewKdfParams();
    params.m = kKdfMinMemoryKiB;
    params.t = 1;
    const std::string kdf = KdfParamsToJson(params);
    uint8_t kek[32];
    std::string err;
    ASSERT_TRUE(DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                          params, kek, err))
        << err;
    service_.PutVault(FakeVault::ZeroKnowledge(id, "密", WrapMasterKey(kMasterKey, kek, kdf), kdf));
  }

  TempAppData appData_;
  FakeVaultService service_;
  std::optional<ScopedEnv> api_;
};

}  // namespace tsn::test
