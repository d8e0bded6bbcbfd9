// The command-line program run against the fake vault service, in an application data folder
// of its own.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "service/AuthClient.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppData.h"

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

  TempAppData appData_;
  FakeVaultService service_;
  std::optional<ScopedEnv> api_;
};

}  // namespace tsn::test
