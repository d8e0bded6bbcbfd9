// The refresh job against the fake vault service.
#include "gui/app/RefreshJob.h"

#include <gtest/gtest.h>

#include <string>

#include "service/AuthClient.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

using test::FakeRoute;
using test::FakeVault;

// Each test gets its own temporary app data and a started fake service. Members are built in
// declaration order, so appData exists before fake and is destroyed after it.
class RefreshJobTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Start()); }
  // Saves the token through AuthClient so that RunRefreshJob finds it stored. An ASSERT in this
  // void helper only returns from the helper, so a failed save reports the error and the test goes
  // on.
  void StoreToken(const std::string& token) {
    AuthClient auth(fake.BaseUrl());
    auth.token = token;
    std::string err;
    ASSERT_TRUE(auth.Save(err)) << err;
  }
  test::TempAppData appData;
  test::FakeVaultService fake;
};

// The vaults are added as v2, v1, v3, and the expected order is read back from fake.Vaults()
// rather than assumed. v3 has wrapMode "user_password" and is still expected to be no
// zero-knowledge vault; only v1 is.
TEST_F(RefreshJobTest, ListsTheUserAndVaultsInTheServicesOrder) {
  fake.AddToken("tok", {{"nickName", "小明"}, {"userCode", "U-7"}, {"userAvatar", "/a.png"}});
  fake.PutVault(FakeVault::Custody("v2", "工作", "x"));
  fake.PutVault(FakeVault::ZeroKnowledge("v1", "私人", "x", "{}"));
  FakeVault odd = FakeVault::Custody("v3", "其他", "x");
  odd.wrapMode = "user_password";
  fake.PutVault(odd);
  StoreToken("tok");
  const TaskQueue::TaskResult r = RunRefreshJob(fake.BaseUrl());
  EXPECT_EQ(r.kind, TaskQueue::kKindRefresh);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.loggedIn);
  EXPECT_EQ(r.displayName, u"小明");
  EXPECT_EQ(r.userCode, u"U-7");
  EXPECT_EQ(r.avatarUrl, "/a.png");
  EXPECT_TRUE(r.message.empty());
  const auto listed = fake.Vaults();
  ASSERT_EQ(r.vaults.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].vaultId);
    EXPECT_EQ(r.vaults[i].id, listed[i].vaultId);
    EXPECT_EQ(r.vaults[i].zeroKnowledge, listed[i].vaultId == "v1");
  }
}

// The profile members are a number, a null and a bool. None of them is a string, so each field
// stays empty while the login itself still counts.
TEST_F(RefreshJobTest, ProfileMembersOfOtherTypesAreIgnored) {
  fake.AddToken("tok", {{"nickName", 12}, {"userCode", nullptr}, {"userAvatar", true}});
  StoreToken("tok");
  const TaskQueue::TaskResult r = RunRefreshJob(fake.BaseUrl());
  EXPECT_TRUE(r.loggedIn);
  EXPECT_TRUE(r.displayName.empty());
  EXPECT_TRUE(r.userCode.empty());
  EXPECT_TRUE(r.avatarUrl.empty());
}

// With nothing stored, the job makes no request and returns ok, logged out, with no message. A
// token the service does not know gives the same silent result and stays stored.
TEST_F(RefreshJobTest, WithoutAnAcceptedTokenTheUserIsLoggedOutSilently) {
  const TaskQueue::TaskResult none = RunRefreshJob(fake.BaseUrl());
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.loggedIn);
  EXPECT_TRUE(none.message.empty());
  EXPECT_TRUE(fake.Requests().empty()) << "no token, no request";

  StoreToken("unknown");
  const TaskQueue::TaskResult refused = RunRefreshJob(fake.BaseUrl());
  EXPECT_TRUE(refused.ok);
  EXPECT_FALSE(refused.loggedIn);
  EXPECT_TRUE(refused.message.empty());
  AuthClient after(fake.BaseUrl());
  EXPECT_TRUE(after.Load()) << "the stored token is not deleted by a refresh";
}

// The token is accepted but listing answers 500, so the user stays logged in with no rows. The
// prefix is 8 UTF-16 units, so a size above 8 shows that some detail follows it.
TEST_F(RefreshJobTest, AFailedListKeepsTheUserWithoutRows) {
  fake.AddToken("tok");
  fake.PutVault(FakeVault::Custody("v1", "甲", "x"));
  fake.SetFault(FakeRoute::ListVaults, test::FakeFault::Answer(500, "{}"));
  StoreToken("tok");
  const TaskQueue::TaskResult r = RunRefreshJob(fake.BaseUrl());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.loggedIn);
  EXPECT_TRUE(r.vaults.empty());
  EXPECT_EQ(r.message.rfind(u"查询保险库失败：", 0), 0u);
  EXPECT_GT(r.message.size(), 8u);
}

}  // namespace
}  // namespace tsn
