// A login stored the way the login flows leave it: the token file of the application-data
// folder, for a token the fake vault service accepts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "service/AuthClient.h"
#include "tests/support/FakeVaultService.h"

namespace tsn::test {

inline ::testing::AssertionResult StoreLogin(FakeVaultService& fake,
                                             const std::string& token = "tok") {
  fake.AddToken(token);
  AuthClient auth(fake.BaseUrl());
  auth.token = token;
  std::string err;
  if (auth.Save(err)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << err;
}

}  // namespace tsn::test
