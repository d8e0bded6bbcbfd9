// The account jobs against the fake vault service, with a stand-in browser and a decoder that
// makes a 2 x 1 picture of whatever it gets.
#include "gui/app/AccountJobs.h"

#include <gtest/gtest.h>

#include <string>

#include "service/AuthClient.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TestBrowser.h"

namespace tsn {
namespace {

using test::FakeRoute;
using test::FakeVault;

// Stands in for the real decoder. It ignores the bytes and always succeeds with a 2 x 1 picture of
// 8 bytes, four per pixel, so the avatar fields of each result are known in advance.
bool TwoPixels(const std::vector<uint8_t>&, AvatarImage& out, std::string&) {
  out.pixels.assign(8, 0xAB);
  out.width = 2;
  out.height = 1;
  return true;
}

class AccountJobTest : public ::testing::Test {
 protected:
  // The fake must be running first, because both StoreToken and the jobs use its BaseUrl.
  void SetUp() override { ASSERT_TRUE(fake.Start()); }
  TaskQueue::TaskResult Refresh() { return RunRefreshJob(fake.BaseUrl(), TwoPixels); }
  // Saves the token through AuthClient, as a login would, so the next job finds it stored under
  // the temporary app data.
  void StoreToken(const std::string& token) {
    AuthClient auth(fake.BaseUrl());
    auth.token = token;
    std::string err;
    ASSERT_TRUE(auth.Save(err)) << err;
  }
  test::TempAppData appData;
  test::FakeVaultService fake;
};

TEST_F(AccountJobTest, ListsTheUserAndVaultsInTheServicesOrder) {
  fake.AddToken("tok", {{"nickName", "小明"}, {"userCode", "U-7"}, {"userAvatar", "/a.png"}});
  fake.PutFile("/a.png", "png");
  // v2 is put before v1, so the loop below checks that rows keep the order in which the fake lists
  // them.
  fake.PutVault(FakeVault::Custody("v2", "工作", "x"));
  fake.PutVault(FakeVault::ZeroKnowledge("v1", "私人", "x", "{}"));
  FakeVault odd = FakeVault::Custody("v3", "其他", "x");
  // A vault with an unexpected wrap mode is still listed and counts as not zero-knowledge.
  odd.wrapMode = "user_password";
  fake.PutVault(odd);
  StoreToken("tok");
  const TaskQueue::TaskResult r = Refresh();
  EXPECT_EQ(r.kind, TaskQueue::kKindRefresh);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.loggedIn);
  EXPECT_EQ(r.displayName, u"小明");
  EXPECT_EQ(r.userCode, u"U-7");
  EXPECT_EQ(r.avatarUrl, "/a.png");
  EXPECT_EQ(r.avatarWidth, 2);
  EXPECT_EQ(r.avatarHeight, 1);
  EXPECT_EQ(r.avatarPixels.size(), 8u);
  EXPECT_TRUE(r.message.empty());
  const auto listed = fake.Vaults();
  ASSERT_EQ(r.vaults.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].vaultId);
    EXPECT_EQ(r.vaults[i].id, listed[i].vaultId);
    EXPECT_EQ(r.vaults[i].zeroKnowledge, listed[i].vaultId == "v1");
  }
}

TEST_F(AccountJobTest, ProfileMembersOfOtherTypesAreIgnored) {
  // Profile members of the wrong JSON type are treated as absent rather than converted.
  fake.AddToken("tok", {{"nickName", 12}, {"userCode", nullptr}, {"userAvatar", true}});
  StoreToken("tok");
  const TaskQueue::TaskResult r = Refresh();
  EXPECT_TRUE(r.loggedIn);
  EXPECT_TRUE(r.displayName.empty());
  EXPECT_TRUE(r.userCode.empty());
  EXPECT_TRUE(r.avatarUrl.empty());
  EXPECT_EQ(r.avatarWidth, 0);
}

TEST_F(AccountJobTest, AnAvatarThatDoesNotLoadKeepsItsAddressOnly) {
  for (const char* url : {"/missing.png", ""}) {
    SCOPED_TRACE(url);
    fake.AddToken("tok", {{"nickName", "小明"}, {"userAvatar", url}});
    StoreToken("tok");
    // Clearing the requests makes each pass count only its own requests.
    fake.ClearRequests();
    const TaskQueue::TaskResult r = Refresh();
    EXPECT_TRUE(r.loggedIn);
    EXPECT_TRUE(r.message.empty()) << "nothing is said about the avatar";
    EXPECT_EQ(r.avatarUrl, url);
    EXPECT_EQ(r.avatarWidth, 0);
    EXPECT_TRUE(r.avatarPixels.empty());
    // "/missing.png" makes one request, which the fake counts under Unknown. The empty address
    // makes none.
    EXPECT_EQ(fake.Requests(FakeRoute::Unknown).size(), *url ? 1u : 0u);
  }
}

TEST_F(AccountJobTest, WithoutAnAcceptedTokenTheUserIsLoggedOutSilently) {
  const TaskQueue::TaskResult none = Refresh();
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.loggedIn);
  EXPECT_TRUE(none.message.empty());
  EXPECT_TRUE(fake.Requests().empty()) << "no token, no request";

  // A token the service refuses also ends in a silent logout with ok set, not in an error.
  StoreToken("unknown");
  const TaskQueue::TaskResult refused = Refresh();
  EXPECT_TRUE(refused.ok);
  EXPECT_FALSE(refused.loggedIn);
  EXPECT_TRUE(refused.message.empty());
  AuthClient after(fake.BaseUrl());
  EXPECT_TRUE(after.Load()) << "the stored token is not deleted by a refresh";
}

TEST_F(AccountJobTest, AFailedListKeepsTheUserWithoutRows) {
  fake.AddToken("tok");
  fake.PutVault(FakeVault::Custody("v1", "甲", "x"));
  fake.SetFault(FakeRoute::ListVaults, test::FakeFault::Answer(500, "{}"));
  StoreToken("tok");
  const TaskQueue::TaskResult r = Refresh();
  // ok is false while loggedIn stays true: the user is known but the vault rows are not.
  EXPECT_FALSE(r.ok) << "the rows are unknown, not none";
  EXPECT_TRUE(r.loggedIn);
  EXPECT_TRUE(r.vaults.empty());
  EXPECT_EQ(r.message.rfind(u"查询保险库失败：", 0), 0u);
  // "查询保险库失败：" is 8 units long, so a longer message carries a reason after the prefix.
  EXPECT_GT(r.message.size(), 8u);
}

// Each login waits one poll interval of the real client (2 s) before the ticket is seen.
class LoginJobTest : public AccountJobTest {
 protected:
  void SetUp() override {
    AccountJobTest::SetUp();
    if (!browser.Available()) GTEST_SKIP() << "no stand-in browser here";
  }
  // The ticket flow hands out token "tok" with this profile once it reaches finalStatus, which
  // defaults to confirmed.
  void Plan(nlohmann::json profile, std::string finalStatus = "confirmed") {
    test::FakeTicketPlan plan;
    plan.token = "tok";
    plan.profile = std::move(profile);
    plan.finalStatus = std::move(finalStatus);
    fake.SetTicketPlan(plan);
  }
  std::string AnnouncedDevice() const {
    const auto tickets = fake.Requests(FakeRoute::Ticket);
    // A count other than one returns a marker such as "<0 tickets>", so the mismatch shows in the
    // failed comparison.
    if (tickets.size() != 1) return "<" + std::to_string(tickets.size()) + " tickets>";
    return nlohmann::json::parse(tickets[0].body).value("deviceName", "");
  }
  test::TestBrowser browser;
};

TEST_F(LoginJobTest, ConfirmedLoginCarriesTheUserAndAsksForARefresh) {
  Plan({{"nickName", "小明"}, {"userCode", "U-7"}, {"userAvatar", "/a.png"}});
  fake.PutFile("/a.png", "png");
  const TaskQueue::TaskResult r = RunLoginJob(fake.BaseUrl(), u"DESK-1", TwoPixels);
  EXPECT_EQ(r.kind, TaskQueue::kKindLogin);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.loggedIn);
  EXPECT_TRUE(r.refreshAfter);
  EXPECT_EQ(r.message, u"已登录：小明");
  EXPECT_EQ(r.displayName, u"小明");
  EXPECT_EQ(r.userCode, u"U-7");
  EXPECT_EQ(r.avatarUrl, "/a.png");
  EXPECT_EQ(r.avatarWidth, 2);
  EXPECT_TRUE(r.vaults.empty()) << "the list is the refresh's";
  EXPECT_EQ(AnnouncedDevice(), "DESK-1");
  // The login opens the browser exactly once.
  EXPECT_EQ(browser.WaitForOpened(1).size(), 1u);
  AuthClient stored(fake.BaseUrl());
  ASSERT_TRUE(stored.Load());
  EXPECT_EQ(stored.token, "tok");
}

TEST_F(LoginJobTest, WithoutComputerNameOrNickname) {
  Plan({{"nickName", 5}});
  const TaskQueue::TaskResult r = RunLoginJob(fake.BaseUrl(), std::nullopt, TwoPixels);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, u"已登录：");
  EXPECT_TRUE(r.displayName.empty());
  // With no computer name, the device is announced as "unknown-pc".
  EXPECT_EQ(AnnouncedDevice(), "unknown-pc");
}

TEST_F(LoginJobTest, FailuresChangeNothingButTheMessage) {
  Plan({{"nickName", "小明"}}, "expired");
  TaskQueue::TaskResult r = RunLoginJob(fake.BaseUrl(), u"PC", TwoPixels);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.loggedIn);
  EXPECT_FALSE(r.refreshAfter);
  EXPECT_EQ(r.message.rfind(u"登录失败：", 0), 0u);
  // The prefix "登录失败：" is 5 units long, so a reason must follow it.
  EXPECT_GT(r.message.size(), 5u);

  // Confirmed, but the current user cannot be read: the stored token stays.
  Plan({{"nickName", "小明"}});
  // The ticket is confirmed, but reading the current user answers 500.
  fake.SetFault(FakeRoute::Me, test::FakeFault::Answer(500, "{}"));
  r = RunLoginJob(fake.BaseUrl(), u"PC", TwoPixels);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.loggedIn);
  EXPECT_TRUE(r.displayName.empty());
  EXPECT_EQ(r.message.rfind(u"登录校验失败：", 0), 0u);
  // The prefix "登录校验失败：" is 7 units long.
  EXPECT_GT(r.message.size(), 7u);
  AuthClient stored(fake.BaseUrl());
  EXPECT_TRUE(stored.Load());
}

TEST_F(AccountJobTest, LogoutForgetsTheTokenEvenWithoutTheService) {
  fake.AddToken("tok");
  StoreToken("tok");
  TaskQueue::TaskResult r = RunLogoutJob(fake.BaseUrl());
  EXPECT_EQ(r.kind, TaskQueue::kKindLogout);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, u"已退出登录");
  EXPECT_FALSE(fake.HasToken("tok")) << "the service was told";
  EXPECT_FALSE(AuthClient(fake.BaseUrl()).Load());

  StoreToken("tok2");
  const std::string base = fake.BaseUrl();
  // With the service stopped, logout still succeeds and forgets the stored token.
  fake.Stop();
  r = RunLogoutJob(base);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, u"已退出登录");
  EXPECT_FALSE(AuthClient(base).Load());
}

}  // namespace
}  // namespace tsn
