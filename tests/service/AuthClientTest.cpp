/*
 * Drives AuthClient against FakeVaultService through a browser login: a ticket request, a launch
 * of the login page, then polls of the ticket until it is confirmed, refused, fails too often or
 * times out. The fixture replaces the poll sleep with a recorder, so no test really waits, and
 * onSleep can change the fake between polls by sleep count. It also replaces the browser launcher
 * with one that records URLs and reports launchError. Other tests cover Validate, Logout and the
 * protected token file that Save writes and Load reads under a temporary application data folder.
 */
#include "service/AuthClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/BrowserOpener.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/ReadOnlyFile.h"
#include "platform/UserDataProtection.h"
#include "platform/WinError.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

using nlohmann::json;
using test::FakeFault;
using test::FakeRoute;
using testing::HasSubstr;

// The code and message are always present; data is added for any non-null value, so json::array()
// or an empty object still appears.
std::string Envelope(int code, const std::string& message, const json& data = nullptr) {
  json e = {{"code", code}, {"message", message}};
  if (!data.is_null()) e["data"] = data;
  return e.dump();
}

// times is how many requests the reply answers before the fake returns to its plan, as the
// failed-poll test relies on. The default -1 is used where the reply must last until cleared.
FakeFault Answer(int status, const std::string& body, int times = -1) {
  FakeFault f;
  f.status = status;
  f.body = body;
  f.times = times;
  return f;
}

class AuthClientTest : public testing::Test {
 protected:
  // Each sleep is recorded, then onSleep gets the count so far, letting a test act before a given
  // poll. The launcher stub reports success only while launchError is 0.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    client.pollSleep = [this](uint32_t ms) {
      sleeps.push_back(ms);
      if (onSleep) onSleep(sleeps.size());
    };
    sys::SetBrowserLauncherForTesting([this](const std::string& url, uint32_t& err) {
      opened.push_back(url);
      err = launchError;
      return launchError == 0;
    });
  }
  // Resets the launcher so a stub capturing this fixture does not outlive it.
  void TearDown() override { sys::SetBrowserLauncherForTesting(nullptr); }

  // Logs in with stdout captured into `printed`.
  bool Login(std::string& err) {
    testing::internal::CaptureStdout();
    // The device name is sent verbatim in the ticket body, as LoginAfterThreePendingPolls checks.
    const bool ok = client.Login(u"测试电脑", err);
    printed = testing::internal::GetCapturedStdout();
    return ok;
  }

  // The ticket answers pending pendingPolls times, then finalStatus. -1 is used where the ticket
  // must never be decided, so the login can end only by failure or timeout. expiresIn and profile
  // are JSON so tests can send wrong types.
  void PlanTickets(int pendingPolls, const std::string& finalStatus = "confirmed",
                   json expiresIn = 300, json profile = {{"nickName", "测试用户"}}) {
    test::FakeTicketPlan plan;
    plan.pendingPolls = pendingPolls;
    plan.finalStatus = finalStatus;
    plan.expiresIn = std::move(expiresIn);
    plan.profile = std::move(profile);
    fake.SetTicketPlan(plan);
  }

  size_t Polls() const { return fake.Requests(FakeRoute::TicketPoll).size(); }

  test::TempAppData appData;
  test::FakeVaultService fake;
  // The empty base is replaced by each test with the fake's address before logging in.
  AuthClient client{""};
  std::vector<uint32_t> sleeps;
  std::function<void(size_t)> onSleep;
  std::vector<std::string> opened;
  uint32_t launchError = 0;
  std::string printed;
};

TEST_F(AuthClientTest, LoginAfterThreePendingPolls) {
  client.apiBase = fake.BaseUrl();
  PlanTickets(3);
  std::string err;
  ASSERT_TRUE(Login(err)) << err;

  const auto ticketRequests = fake.Requests(FakeRoute::Ticket);
  ASSERT_EQ(ticketRequests.size(), 1u);
  EXPECT_EQ(ticketRequests[0].body, R"({"deviceName":"测试电脑","product":"tessarine"})");
  EXPECT_FALSE(ticketRequests[0].Header("Authorization"));
  const std::string ticket = fake.Tickets().at(0);
  const std::string loginUrl = fake.BaseUrl() + "/login/" + ticket;
  EXPECT_EQ(opened, std::vector<std::string>{loginUrl});
  const auto polls = fake.Requests(FakeRoute::TicketPoll);
  // Three pending answers plus the confirming one make four polls. The four 2000 ms sleeps show
  // that a sleep precedes every poll.
  ASSERT_EQ(polls.size(), 4u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.method, "GET");
    EXPECT_EQ(p.path, "/api/software/auth/ticket/" + ticket);
    EXPECT_FALSE(p.Header("Authorization"));
  }
  EXPECT_EQ(sleeps, std::vector<uint32_t>(4, 2000));
  EXPECT_EQ(printed, "请在浏览器中完成登录并确认（页面：" + loginUrl + "）\n登录成功：测试用户\n");
  EXPECT_TRUE(fake.HasToken(client.token));
  EXPECT_EQ(client.profile, json({{"nickName", "测试用户"}}));

  // A fresh client reading the stored file proves that Login saved both the token and the profile.
  AuthClient fresh(fake.BaseUrl());
  ASSERT_TRUE(fresh.Load());
  EXPECT_EQ(fresh.token, client.token);
  EXPECT_EQ(fresh.profile, client.profile);
}

TEST_F(AuthClientTest, GreetingWithAndWithoutNickname) {
  client.apiBase = fake.BaseUrl();
  struct Case { json profile; std::string greeting; };
  // Only a non-empty string nickname is greeted by name, with ESC, CR and LF shown as \x escapes.
  // Empty, numeric or missing names and a non-object profile give the bare greeting.
  const Case cases[] = {{{{"nickName", "小明"}}, "登录成功：小明\n"},
                        {{{"nickName", "坏\x1b[2J\r\n名"}}, "登录成功：坏\\x1B[2J\\x0D\\x0A名\n"},
                        {{{"nickName", ""}}, "登录成功\n"},
                        {{{"nickName", 7}}, "登录成功\n"},
                        {json::object(), "登录成功\n"},
                        {json::array({"x"}), "登录成功\n"}};
  for (const auto& c : cases) {
    PlanTickets(0, "confirmed", 300, c.profile);
    std::string err;
    ASSERT_TRUE(Login(err)) << err;
    EXPECT_THAT(printed, testing::EndsWith("）\n" + c.greeting)) << c.profile.dump();
  }
}

// Four failed polls and then a pending answer start the count again; five in a row end it.
TEST_F(AuthClientTest, FiveFailedPollsInARowEndTheLogin) {
  client.apiBase = fake.BaseUrl();
  PlanTickets(-1);
  fake.SetFault(FakeRoute::TicketPoll, Answer(503, "busy", 4));
  // Trace: sleeps 1 to 4 precede polls answered 503, and poll 5 gets pending, which resets the
  // count. Sleep 6 arms four code-500 answers for polls 6 to 9. Sleep 10 confirms the ticket, so
  // poll 10 succeeds with only four failures in a row.
  onSleep = [this](size_t n) {
    if (n == 6) fake.SetFault(FakeRoute::TicketPoll, Answer(200, Envelope(500, "忙"), 4));
    if (n == 10) fake.ConfirmTicket(fake.Tickets().at(0));
  };
  std::string err;
  ASSERT_TRUE(Login(err)) << err;
  EXPECT_EQ(Polls(), 10u);
  EXPECT_EQ(err, "忙") << "a failed poll leaves its text behind";

  onSleep = nullptr;
  sleeps.clear();
  fake.ClearRequests();
  // Five 502 answers with no pending between them reach the limit on the fifth poll. The error
  // wraps the text of the last failure.
  fake.SetFault(FakeRoute::TicketPoll, Answer(502, "<html>bad gateway</html>", 5));
  ASSERT_FALSE(Login(err));
  EXPECT_EQ(err, "登录状态轮询持续失败：服务响应异常（非 JSON，HTTP 502）");
  EXPECT_EQ(Polls(), 5u);
}

TEST_F(AuthClientTest, TimeLimitFromExpiresIn) {
  client.apiBase = fake.BaseUrl();
  struct Case { json expiresIn; size_t polls; };
  // The counts fit a limit of expiresIn plus 30 seconds spent in 2000 ms sleeps. 0 gives 30 s and
  // 15 polls; -29 gives 1 s and one poll; -30 and below give none. Null or text falls back to 300,
  // giving 330 s and 165 polls. true and 1.9 count as 1 and give 16; false gives 15.
  const Case cases[] = {{0, 15},         {-30, 0},    {-31, 0},  {-2147483649.0, 0},
                        {nullptr, 165},  {"60", 165}, {1.9, 16}, {true, 16},
                        {false, 15},     {-29, 1}};
  for (const auto& c : cases) {
    PlanTickets(-1, "confirmed", c.expiresIn);
    fake.ClearRequests();
    sleeps.clear();
    std::string err;
    EXPECT_FALSE(Login(err)) << c.expiresIn.dump();
    EXPECT_EQ(err, "等待确认超时，请重新 login") << c.expiresIn.dump();
    EXPECT_EQ(Polls(), c.polls) << c.expiresIn.dump();
    EXPECT_EQ(sleeps.size(), c.polls) << c.expiresIn.dump();
  }
}

TEST_F(AuthClientTest, PollStatusOtherThanPendingOrConfirmedEndsTheLogin) {
  client.apiBase = fake.BaseUrl();
  // Matching is exact and case-sensitive: after one pending poll, any status but lowercase pending
  // or confirmed, including an empty one, ends the login as expired.
  for (const char* status : {"Pending", "expired", "", "CONFIRMED"}) {
    PlanTickets(1, status);
    std::string err;
    EXPECT_FALSE(Login(err)) << status;
    EXPECT_EQ(err, "ticket 已过期，请重新 login") << status;
  }
  // An envelope with no data at all, so the status is missing and ends the login the same way.
  fake.SetFault(FakeRoute::TicketPoll, Answer(200, Envelope(200, "ok")));
  std::string err;
  EXPECT_FALSE(Login(err));
  EXPECT_EQ(err, "ticket 已过期，请重新 login") << "no status at all";
}

TEST_F(AuthClientTest, TicketAnswerProblems) {
  client.apiBase = fake.BaseUrl();
  struct Case { const char* what; int status; std::string body; std::string err; };
  const Case cases[] = {
      {"no ticket", 200, Envelope(200, "ok", {{"loginUrl", "https://x.example/l"}}),
       "服务响应缺少 ticket/loginUrl"},
      {"no loginUrl", 200, Envelope(200, "ok", {{"ticket", "t1"}}), "服务响应缺少 ticket/loginUrl"},
      {"ticket not text", 200, Envelope(200, "ok", {{"ticket", 5}, {"loginUrl", "https://x/"}}),
       "服务响应缺少 ticket/loginUrl"},
      {"ticket ..", 200, Envelope(200, "ok", {{"ticket", ".."}, {"loginUrl", "https://x/"}}),
       "服务响应缺少 ticket/loginUrl"},
      {"data not an object", 200, Envelope(200, "ok", json::array()),
       "服务响应缺少 ticket/loginUrl"},
      {"409", 409, Envelope(409, "冲突"), "冲突"},
      {"401", 401, Envelope(400, "请先登录"), "请先登录（请重新 login）"},
      {"code 401", 200, Envelope(401, "请先登录"), "请先登录（请重新 login）"},
      {"no message", 500, R"({"code":500})", "服务错误"},
      {"control characters", 500, Envelope(500, "坏\x1b[31m消息\n\xC2\x85"),
       "坏\\x1B[31m消息\\x0A\\u0085"},
      {"not JSON", 200, "<html>", "服务响应异常（非 JSON，HTTP 200）"},
  };
  for (const auto& c : cases) {
    fake.SetFault(FakeRoute::Ticket, Answer(c.status, c.body));
    std::string err;
    EXPECT_FALSE(Login(err)) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_TRUE(opened.empty()) << c.what;
    EXPECT_EQ(printed, "") << c.what;
  }
  // No case reaches polling, and no token is set.
  EXPECT_EQ(Polls(), 0u);
  EXPECT_TRUE(client.token.empty());
}

TEST_F(AuthClientTest, WithoutABrowserTheLoginStillWaitsForTheConfirmation) {
  client.apiBase = fake.BaseUrl();
  PlanTickets(1);
  launchError = 2;  // no program to start a browser with
  std::string err;
  ASSERT_TRUE(Login(err)) << err;
  const std::string loginUrl = fake.BaseUrl() + "/login/" + fake.Tickets().at(0);
  // The launch error's text comes from BrowserFailureText, and polling still goes on: one pending
  // poll and one confirming poll make two.
  EXPECT_EQ(printed, "请在浏览器中完成登录并确认（页面：" + loginUrl + "）\n"
                     "无法自动打开浏览器（" + sys::BrowserFailureText(2) +
                         "），请手动打开上面的页面；正在等待确认…\n"
                     "登录成功：测试用户\n");
  EXPECT_EQ(Polls(), 2u);
  EXPECT_TRUE(fake.HasToken(client.token));
}

// An address the opener refuses is told in the refusal (its control characters as escapes),
// never offered as the page to open.
TEST_F(AuthClientTest, AnAddressTheOpenerRefusesEndsTheLogin) {
  client.apiBase = fake.BaseUrl();
  const struct {
    const char* url;
    const char* told;
  } cases[] = {
      {"http://evil.example/login", "http://evil.example/login"},
      {"https://x.example/\x1b[2Jlogin", "https://x.example/\\x1B[2Jlogin"},
  };
  // Plain http to another host is refused although it has no control characters. The second
  // address shows the escape in the error text.
  for (const auto& c : cases) {
    fake.SetFault(FakeRoute::Ticket,
                  Answer(200, Envelope(200, "ok", {{"ticket", "t1"}, {"loginUrl", c.url}})));
    std::string err;
    EXPECT_FALSE(Login(err));
    EXPECT_EQ(err, std::string("登录页面地址不可用，已拒绝（只打开 https:// 或本机 http:// 地址）: ") +
                       c.told);
    EXPECT_TRUE(opened.empty());
  }
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Polls(), 0u);
}

TEST_F(AuthClientTest, TicketIsEncodedInThePollPath) {
  client.apiBase = fake.BaseUrl();
  // Slash, space, question mark and percent must be percent-encoded. Only the path of the second
  // request, the first poll, is checked; the login's failure is not examined.
  fake.SetFault(FakeRoute::Ticket, Answer(200, Envelope(200, "ok", {{"ticket", "a/b c?%"},
                                                                    {"loginUrl", "https://x/"}})));
  std::string err;
  EXPECT_FALSE(Login(err));
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/api/software/auth/ticket/a%2Fb%20c%3F%25");
}

TEST_F(AuthClientTest, ConfirmedWithoutTokenOrUnsavedToken) {
  client.apiBase = fake.BaseUrl();
  fake.SetFault(FakeRoute::TicketPoll,
                Answer(200, Envelope(200, "ok", {{"status", "confirmed"}, {"profile", {{"a", 1}}}})));
  client.token = "old";
  std::string err;
  EXPECT_FALSE(Login(err));
  EXPECT_EQ(err, "confirmed 但无 token（服务异常）");
  EXPECT_EQ(client.token, "");
  EXPECT_EQ(client.profile, json({{"a", 1}}));
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(AuthClient::StoragePath())));

  fake.ClearFaults();
  // A folder at the storage path makes the write fail after a real confirmation.
  std::filesystem::create_directories(test::FsPath(AuthClient::StoragePath()) / "x");
  EXPECT_FALSE(Login(err));
  EXPECT_THAT(err, testing::StartsWith("登录成功但令牌保存失败: 写入令牌文件失败: "));
  EXPECT_TRUE(fake.HasToken(client.token)) << "the new token stays in the object";
}

TEST_F(AuthClientTest, ValidateRefreshesTheProfile) {
  client.apiBase = fake.BaseUrl();
  std::string err;
  // With no token, Validate fails without sending anything.
  EXPECT_FALSE(client.Validate(err));
  EXPECT_EQ(err, "未登录");
  EXPECT_TRUE(fake.Requests().empty());

  fake.AddToken("tok", {{"nickName", "新名字"}});
  client.token = "tok";
  client.profile = {{"nickName", "旧名字"}};
  ASSERT_TRUE(client.Validate(err)) << err;
  EXPECT_EQ(client.profile, json({{"nickName", "新名字"}}));
  EXPECT_EQ(fake.Requests(FakeRoute::Me).at(0).Header("Authorization"), "Bearer tok");
  AuthClient fresh(fake.BaseUrl());
  ASSERT_TRUE(fresh.Load()) << "the refreshed profile was saved";
  EXPECT_EQ(fresh.profile, client.profile);

  // A successful answer without a profile replaces the old profile with an empty object.
  fake.SetFault(FakeRoute::Me, Answer(200, Envelope(200, "ok", json::object())));
  ASSERT_TRUE(client.Validate(err));
  EXPECT_EQ(client.profile, json::object()) << "no profile in the answer";

  fake.ClearFaults();
  // A token the fake does not know gets the re-login text but stays in the client.
  client.token = "revoked";
  EXPECT_FALSE(client.Validate(err));
  EXPECT_EQ(err, "登录已失效（请重新 login）");
  EXPECT_EQ(client.token, "revoked") << "a refused token is not cleared here";

  fake.SetFault(FakeRoute::Me, Answer(409, Envelope(409, "冲突")));
  EXPECT_FALSE(client.Validate(err));
  EXPECT_EQ(err, "冲突");

  // A failed save does not undo the validation.
  fake.ClearFaults();
  client.token = "tok";
  std::filesystem::remove(test::FsPath(AuthClient::StoragePath()));
  std::filesystem::create_directories(test::FsPath(AuthClient::StoragePath()) / "x");
  err.clear();
  EXPECT_TRUE(client.Validate(err));
  EXPECT_THAT(err, testing::StartsWith("写入令牌文件失败: "));
}

TEST_F(AuthClientTest, Logout) {
  client.apiBase = fake.BaseUrl();
  // Logout sends the token as a bearer header and the fake forgets it. The client ends with an
  // empty token, an empty object profile and no file.
  fake.AddToken("tok");
  client.token = "tok";
  std::string err;
  ASSERT_TRUE(client.Save(err)) << err;
  EXPECT_TRUE(client.Logout());
  const auto logouts = fake.Requests(FakeRoute::Logout);
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].Header("Authorization"), "Bearer tok");
  EXPECT_FALSE(fake.HasToken("tok"));
  EXPECT_EQ(client.token, "");
  EXPECT_EQ(client.profile, json::object());
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(AuthClient::StoragePath())));

  // Without a token nothing is sent, but the file still goes.
  fake.ClearRequests();
  client.token = "x";
  ASSERT_TRUE(client.Save(err));
  client.token.clear();
  // A null profile is still reset to an empty object.
  client.profile = nullptr;
  EXPECT_TRUE(client.Logout());
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(AuthClient::StoragePath())));
  EXPECT_EQ(client.profile, json::object());

  // An unreachable service does not stop the logout.
  client.apiBase = "http://127.0.0.1:1";
  client.token = "tok2";
  EXPECT_TRUE(client.Logout());
  EXPECT_EQ(client.token, "");
}

// Writes `plain` to the token file protected for the current user.
void WriteTokenFile(const std::string& plain) {
  // Seals with the same label that Load must use for the tests below to load the file. A failed
  // ASSERT here ends only this void helper, not the calling test.
  std::vector<uint8_t> blob;
  uint32_t winErr = 0;
  ASSERT_TRUE(sys::ProtectForUser(plain.data(), plain.size(), u"Tessarine.auth.v1", blob, winErr));
  ASSERT_TRUE(test::WriteFileBytes(AuthClient::StoragePath(), std::string(blob.begin(), blob.end())));
}

TEST(AuthTokenFile, SaveLoadRoundTrip) {
  test::TempAppData appData;
  // The round trip keeps a non-ASCII token and a profile mixing strings and a number. StoragePath
  // is auth.bin under AppDataDir.
  AuthClient a("https://base");
  a.token = "令牌-1";
  a.profile = {{"nickName", "用户"}, {"avatar", "https://x/a.png"}, {"level", 3}};
  std::string err;
  ASSERT_TRUE(a.Save(err)) << err;
  AuthClient b("https://base");
  ASSERT_TRUE(b.Load());
  EXPECT_EQ(b.token, a.token);
  EXPECT_EQ(b.profile, a.profile);
  EXPECT_EQ(AuthClient::StoragePath(),
            sys::JoinPath(AppDataDir(), u"auth.bin"));
}

TEST(AuthTokenFile, NoApplicationDataFolder) {
  // With the application data variable unset and HOME relative, no storage path is named. Save
  // fails with error code 3 from either the write or the sealing step. Load fails, and Logout
  // still succeeds.
  test::ScopedEnv noFolder(test::kAppDataRootVariable, std::nullopt);
  test::ScopedEnv noHome("HOME", "relative/only");
  EXPECT_EQ(AuthClient::StoragePath(), u"");
  AuthClient a("");
  a.token = "t";
  std::string err;
  EXPECT_FALSE(a.Save(err));
  // Where the protection key lives in that folder, sealing fails first.
  EXPECT_THAT(err, testing::AnyOf("写入令牌文件失败: " + sys::WinErrorText(3), "DPAPI 加密失败: " + sys::WinErrorText(3)));
  EXPECT_FALSE(a.Load());
  EXPECT_TRUE(a.Logout());
}

TEST(AuthTokenFile, LoadRejections) {
  test::TempAppData appData;
  AuthClient probe("");
  probe.token = "mine";
  std::string err;
  ASSERT_TRUE(probe.Save(err));  // this user's key now exists

  struct Case { const char* what; std::string bytes; };
  // Each file is rejected: empty, one byte over 65,536, or bytes that do not unseal. A new client
  // keeps an empty token and a null profile.
  const Case cases[] = {{"0 bytes", ""},
                        {"65,537 bytes", std::string(65537, 'x')},
                        {"garbage", "not a protected blob"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(test::WriteFileBytes(AuthClient::StoragePath(), c.bytes));
    AuthClient a("");
    EXPECT_FALSE(a.Load()) << c.what;
    EXPECT_EQ(a.token, "") << c.what;
    EXPECT_TRUE(a.profile.is_null()) << c.what;
  }
  std::filesystem::remove(test::FsPath(AuthClient::StoragePath()));
  AuthClient none("");
  EXPECT_FALSE(none.Load()) << "no file";
  EXPECT_TRUE(none.profile.is_null());

  // A sealed plaintext that is valid JSON but not an object is rejected before any field is read.
  WriteTokenFile("[1,2]");
  AuthClient kept("");
  kept.token = "keep";
  EXPECT_FALSE(kept.Load());
  EXPECT_EQ(kept.token, "keep") << "a plaintext that is not an object changes nothing";

  WriteTokenFile(R"({"profile":null})");
  EXPECT_FALSE(kept.Load());
  EXPECT_EQ(kept.token, "") << "a file without a token clears it";
  EXPECT_TRUE(kept.profile.is_null());

  // A token without a profile loads, and the profile becomes an empty object, not null.
  WriteTokenFile(R"({"token":"t"})");
  EXPECT_TRUE(kept.Load());
  EXPECT_EQ(kept.profile, json::object());
}

// The size limit applies to a genuine blob too: 65,536 bytes are read, 65,537 are not.
TEST(AuthTokenFile, SizeLimitOfAGenuineBlob) {
  test::TempAppData appData;
  // Uses EXPECT rather than ASSERT because the lambda returns a value.
  const auto blobSize = [](size_t plainSize) {
    const std::string plain(plainSize, ' ');
    std::vector<uint8_t> blob;
    uint32_t winErr = 0;
    EXPECT_TRUE(sys::ProtectForUser(plain.data(), plain.size(), u"Tessarine.auth.v1", blob, winErr));
    return blob.size();
  };
  // overhead is blob size minus plain size, measured at 100 bytes. The test goes on only if it is
  // the same at 65,000.
  const size_t overhead = blobSize(100) - 100;
  if (blobSize(65000) - 65000 != overhead) GTEST_SKIP() << "blob size is not linear here";
  for (size_t size : {size_t(65536), size_t(65537)}) {
    const std::string head = R"({"token":"t","x":")";
    // The head is 18 characters and the closing quote and brace add 2, so the padding is the size
    // minus overhead minus 20. That sizes the blob at exactly 65,536 or 65,537 bytes.
    const std::string plain = head + std::string(size - overhead - head.size() - 2, 'p') + "\"}";
    WriteTokenFile(plain);
    // A 1 MiB cap confirms the file on disk has exactly the intended size before Load is tried.
    ASSERT_EQ(sys::ReadWholeFile(AuthClient::StoragePath(), 1 << 20)->size(), size);
    AuthClient a("");
    EXPECT_EQ(a.Load(), size == 65536) << size;
  }
}

}  // namespace
}  // namespace tsn
