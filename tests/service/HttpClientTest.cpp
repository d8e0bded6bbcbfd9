// The HTTP client against the fake vault service (and a self-signed TLS server).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/HttpTransport.h"
#include "platform/Utf.h"
#include "service/HttpClient.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/NumberReasons.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestServer.h"
#include "tests/support/Wine.h"

namespace tsn {
namespace {

using test::FakeFault;
using test::FakeRoute;
using test::FakeVaultService;

// Error prefix expected when a request gets no answer at all.
const char kNoAnswer[] = "网络请求失败: ";

// Returns nullopt when the file cannot be opened, which the tests use to check that a file is
// absent.
std::optional<std::string> ReadFile(const std::u16string& path) {
  std::ifstream in(ToUtf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Also false when the prefix is longer than the text.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Each test gets a freshly started fake service, reached over plain HTTP on its own port.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Start()); }

  HttpClient Client() const { return HttpClient("127.0.0.1", static_cast<uint16_t>(fake.Port()), false); }

  HttpResponse Get(const std::string& path, std::string& err) const {
    return Client().Request("GET", path, nullptr, "", err);
  }

  FakeVaultService fake;
};

// Paths the fake does not know answer 404, which is enough to inspect what was sent. Content-Type
// goes on every request, even one without a body; Authorization goes only with a non-empty token;
// a DELETE still carries its body.
TEST_F(HttpClientTest, SendsJsonTypeAndBearerOnlyWithAToken) {
  std::string err;
  const std::string body = R"({"a":1})";
  ASSERT_EQ(Client().Request("POST", "/x?q=1", &body, "tok-1", err).status, 404);
  ASSERT_EQ(Client().Request("GET", "/y", nullptr, "", err).status, 404);
  ASSERT_EQ(Client().Request("DELETE", "/z", &body, "", err).status, 404);
  EXPECT_EQ(err, "");

  const auto log = fake.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/x?q=1");
  EXPECT_EQ(log[0].body, body);
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[0].Header("User-Agent"), "Tessarine/0.2");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[1].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(log[1].Header("Authorization"));
  EXPECT_EQ(log[2].method, "DELETE");
  EXPECT_EQ(log[2].body, body);
}

// A non-success status is an answer, not a failure: status and body are returned, and err keeps
// whatever it held before.
TEST_F(HttpClientTest, NonSuccessStatusKeepsBodyAndLeavesErrorUntouched) {
  fake.SetFault(FakeRoute::Unknown, FakeFault::Answer(404, "not here"));
  std::string err = "before";
  const HttpResponse r = Get("/missing", err);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not here");
  EXPECT_EQ(err, "before");
}

// Only one request reaches the fake, so the redirect is never followed.
TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
  fake.SetFault(FakeRoute::Unknown, FakeFault::Answer(302, "moved"));
  std::string err;
  EXPECT_EQ(Get("/old", err).status, 302);
  EXPECT_EQ(fake.Requests().size(), 1u);
}

// Starting and then stopping a second fake yields a port that nothing listens on.
TEST_F(HttpClientTest, RefusedConnectionGivesStatusZero) {
  FakeVaultService closed;
  ASSERT_TRUE(closed.Start());
  const auto port = static_cast<uint16_t>(closed.Port());
  closed.Stop();
  std::string err;
  const HttpResponse r = HttpClient("127.0.0.1", port, false).Request("GET", "/", nullptr, "", err);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(err, "网络请求失败: " + test::TransferNumberHere(12029, "（无法连接服务器：连接被拒绝或网络不通）"));
}

// Both cases end with status 0; the error prefix tells a missing answer apart from a body cut
// short.
TEST_F(HttpClientTest, BrokenAnswersFailWithStatusZero) {
  const struct {
    FakeFault::Kind kind;
    const char* errPrefix;
  } cases[] = {
      {FakeFault::Kind::CloseBeforeAnswer, kNoAnswer},
      {FakeFault::Kind::CloseMidBody, "读取响应失败: "},
  };
  for (const auto& c : cases) {
    FakeFault fault = FakeFault::Answer(200, R"({"code":200,"data":{"padding":"0123456789"}})");
    fault.kind = c.kind;
    fake.SetFault(FakeRoute::Unknown, fault);
    std::string err;
    const HttpResponse r = Get("/x", err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(StartsWith(err, c.errPrefix)) << err;
  }
}

TEST_F(HttpClientTest, AnswersStopAtTheLimitAnnouncedOrNot) {
  // The body is exactly at the limit and cycles through 23 letters, so a lost or reordered piece
  // changes it. It is tried both with a stated length and chunked, then one byte over the limit,
  // which must give status 0, an empty body and the limit error.
  std::string atLimit(sys::kHttpMaxAnswerBytes, '\0');
  for (size_t i = 0; i < atLimit.size(); ++i) atLimit[i] = static_cast<char>('a' + i % 23);
  for (const FakeFault::Kind kind : {FakeFault::Kind::Answer, FakeFault::Kind::Chunked}) {
    FakeFault fault = FakeFault::Answer(200, atLimit);
    fault.kind = kind;
    fake.SetFault(FakeRoute::Unknown, fault);
    std::string err;
    HttpResponse r = Get("/big", err);
    EXPECT_EQ(r.status, 200) << err;
    EXPECT_TRUE(r.body == atLimit) << "the whole answer, in order";

    fault.body = atLimit + "!";
    fake.SetFault(FakeRoute::Unknown, fault);
    r = Get("/bigger", err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(err, "服务端的应答超过 8 MiB 上限，已放弃读取");
    EXPECT_TRUE(r.body.empty());
  }
  // A length announced past the limit is refused before its body is read: only half of it
  // comes, which would otherwise fail as a broken answer.
  FakeFault fault = FakeFault::Answer(200, atLimit + "!");
  // Only half the body is sent, yet the error is the limit one rather than a read failure.
  fault.kind = FakeFault::Kind::CloseMidBody;
  fake.SetFault(FakeRoute::Unknown, fault);
  std::string err;
  EXPECT_EQ(Get("/huge", err).status, 0);
  EXPECT_EQ(err, "服务端的应答超过 8 MiB 上限，已放弃读取");
}

TEST_F(HttpClientTest, SlowOrHangingAnswerHitsTheReceiveTimeout) {
  // A 4 s delay and a hang both go past the 1 s receive time-out.
  for (const FakeFault& fault : {FakeFault::Delay(4000), FakeFault::Of(FakeFault::Kind::Hang)}) {
    fake.SetFault(FakeRoute::Unknown, fault);
    HttpClient client = Client();
    client.timeouts.sendMs = 1000;
    client.timeouts.receiveMs = 1000;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = client.Request("GET", "/slow", nullptr, "", err);
    EXPECT_EQ(r.status, 0);
    // Wine's WinHTTP passes the socket's own time-out number through.
    EXPECT_EQ(err, "网络请求失败: " +
                       (test::RunningUnderWine()
                            ? test::TransferNumberHere(10060, "")
                            : test::TransferNumberHere(12002, "（超时：服务端在时限内没有应答）")));
    // Bounds the test itself, in case the time-out never fires.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a hang guard
    // Frees a hanging fake handler before the next case reuses the fake.
    fake.ReleaseHangs();
  }
}

TEST_F(HttpClientTest, AnswerTrickledByteByByteEndsAtTheTotalDeadline) {
  // A hundred bytes a tenth of a second apart: every wait for data is short, the whole is not.
  fake.SetFault(FakeRoute::Unknown, FakeFault::Trickle(100, std::string(100, 'x')));
  HttpClient client = Client();
  client.timeouts.totalMs = 1000;
  std::string err;
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse r = client.Request("GET", "/trickle", nullptr, "", err);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(StartsWith(err, "读取响应失败: ")) << err;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// An empty host, a host containing '@', and a token with CR LF each fail before anything is sent,
// as the empty request log shows.
TEST_F(HttpClientTest, UnusableTargetsFailWithoutSending) {
  std::string err;
  EXPECT_EQ(HttpClient("", 80, false).Request("GET", "/", nullptr, "", err).status, 0);
  EXPECT_FALSE(err.empty());
  err.clear();
  EXPECT_EQ(HttpClient("evil@127.0.0.1", static_cast<uint16_t>(fake.Port()), false)
                .Request("GET", "/", nullptr, "", err)
                .status,
            0);
  EXPECT_FALSE(err.empty());
  err.clear();
  EXPECT_EQ(Client().Request("GET", "/", nullptr, "tok\r\nX-Injected: 1", err).status, 0);
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(fake.Requests().empty());
}

// Passing true asks for TLS against a server whose certificate is self-signed. The case is skipped
// when the build has no TLS test server.
TEST(HttpClientTls, SelfSignedCertificateIsRefused) {
  test::TlsTestServer server;
  if (!server.Start()) GTEST_SKIP() << "no TLS test server in this build";
  std::string err;
  const HttpResponse r = HttpClient("127.0.0.1", static_cast<uint16_t>(server.Port()), true)
                             .Request("GET", "/", nullptr, "", err);
  EXPECT_EQ(r.status, 0);
  if (test::RunningUnderWine()) {
    GTEST_SKIP() << "refused, but Wine's WinHTTP reports a rejected certificate as " << err
                 << " instead of 12175, so the TLS text cannot show";
  }
  EXPECT_EQ(err, "TLS 证书校验失败（非官方服务端或中间人？）");
}

// Downloads go to package.zip in a fresh temporary folder per test.
class DownloadTest : public HttpClientTest {
 protected:
  std::u16string Target() const { return dir.Child(u"package.zip"); }

  HttpResponse Download(const std::string& path, std::string& err,
                        const DownloadProgressFn& progress = {}) const {
    return Client().DownloadToFile(path, Target(), progress, err);
  }

  test::TempDir dir;
};

// Every progress call reports the full size as its total. Done grows strictly, by at most 65536
// bytes per call, and ends at the full size. The body goes to the file, not the response, and no
// ".part" file is left behind. A download sends neither Content-Type nor Authorization.
TEST_F(DownloadTest, WritesTheFileAndReportsProgressPerPiece) {
  const std::string payload(200000, 'p');
  fake.PutFile("/files/pkg", payload);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::string err;
  const HttpResponse r = Download("/files/pkg", err, [&](uint64_t done, uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  });
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadFile(Target()), payload);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, payload.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, payload.size());
    if (i > 0) {
      EXPECT_GT(calls[i].first, calls[i - 1].first);
      EXPECT_LE(calls[i].first - calls[i - 1].first, 65536u);
    }
  }
  const auto log = fake.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].Header("Content-Type"));
  EXPECT_FALSE(log[0].Header("Authorization"));
  EXPECT_FALSE(ReadFile(Target() + u".part"));
}

// The empty stored file is replaced on the file route by a trickle of 20 bytes at 40 ms each,
// about 800 ms in all, well past the 300 ms total limit.
TEST_F(DownloadTest, TrickleOutlastingTheRequestLimitStillDownloads) {
  // A download has no total limit: it goes on while data keeps coming.
  fake.PutFile("/files/slow", "");
  fake.SetFault(FakeRoute::File, FakeFault::Trickle(40, "twenty bytes, slowly"));
  HttpClient client = Client();
  client.timeouts.totalMs = 300;
  std::string err;
  const HttpResponse r = client.DownloadToFile("/files/slow", Target(), {}, err);
  EXPECT_EQ(r.status, 200) << err;
  EXPECT_EQ(ReadFile(Target()), "twenty bytes, slowly");
}

// An empty body still creates the file, but progress is never called.
TEST_F(DownloadTest, EmptyBodyMakesAnEmptyFileWithoutProgress) {
  fake.PutFile("/files/empty", "");
  int calls = 0;
  std::string err;
  const HttpResponse r = Download("/files/empty", err, [&](uint64_t, uint64_t) {
    ++calls;
    return true;
  });
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(ReadFile(Target()), "");
  EXPECT_EQ(calls, 0);
}

// Each case rewrites the target and clears earlier faults first. After a 404, a cancel from
// progress, a cut body or no answer, the old target must be unchanged and no ".part" file may
// remain.
TEST_F(DownloadTest, FailuresLeaveAnExistingTargetIntact) {
  fake.PutFile("/files/pkg", std::string(300000, 'n'));
  const struct {
    const char* name;
    std::string path;
    std::optional<FakeFault> fault;
    bool cancel;
    int status;
    std::string errPrefix;
  } cases[] = {
      {"404", "/files/none", std::nullopt, false, 404, "HTTP 404"},
      {"cancel", "/files/pkg", std::nullopt, true, 0, "已取消"},
      {"cut mid-body", "/files/pkg", FakeFault::Of(FakeFault::Kind::CloseMidBody), false, 0,
       "读取下载数据失败: "},
      {"no answer", "/files/pkg", FakeFault::Of(FakeFault::Kind::CloseBeforeAnswer), false, 0,
       kNoAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFileBytes(Target(), "old contents"));
    fake.ClearFaults();
    if (c.fault) fake.SetFault(FakeRoute::File, *c.fault);
    std::string err;
    const HttpResponse r = Download(c.path, err, [&](uint64_t, uint64_t) { return !c.cancel; });
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(StartsWith(err, c.errPrefix)) << err;
    EXPECT_EQ(ReadFile(Target()), "old contents");
    EXPECT_FALSE(ReadFile(Target() + u".part"));
  }
}

// The target's parent folders do not exist and are not created, so the download fails with status
// 0.
TEST_F(DownloadTest, UncreatableTargetFails) {
  fake.PutFile("/files/pkg", "data");
  std::string err;
  const HttpResponse r =
      Client().DownloadToFile("/files/pkg", dir.Child(u"missing/sub/pkg.zip"), {}, err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(StartsWith(err, "创建下载文件失败: ")) << err;
}

}  // namespace
}  // namespace tsn
