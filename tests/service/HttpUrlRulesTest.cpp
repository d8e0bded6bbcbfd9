// The static URL rules of the HTTP client: splitting, the host allow-list and the service base.
#include <gtest/gtest.h>

#include "service/HttpClient.h"
#include "tests/support/ScopedEnv.h"

namespace tsn {
namespace {

// Each row drives both SplitBaseUrl and SplitFullUrl. Every output starts at a sentinel, so a
// refused row shows which outputs the split had already written before it gave up and which it
// left alone.
struct SplitCase {
  const char* url;
  bool ok;
  const char* host;  // expected host output (the sentinel when untouched)
  uint16_t port;     // expected port output (the sentinel when untouched)
  bool https;        // expected scheme output (the sentinel when untouched)
  const char* path;  // expected path of SplitFullUrl (the sentinel when untouched)
};

// None of the three sentinels equals an output of any accepted row, so a refused row that still
// matches a sentinel proves that output was never written.
constexpr const char* kHostSentinel = "unset";
constexpr uint16_t kPortSentinel = 1234;
constexpr const char* kPathSentinel = "unset-path";

const SplitCase kSplitCases[] = {
    {"https://host", true, "host", 443, true, "/"},
    {"http://host", true, "host", 80, false, "/"},
    {"ftp://host", false, kHostSentinel, kPortSentinel, true, kPathSentinel},
    {"HTTPS://host", false, kHostSentinel, kPortSentinel, true, kPathSentinel},
    {"host", false, kHostSentinel, kPortSentinel, true, kPathSentinel},
    {"http://localhost:8080/api/x", true, "localhost", 8080, false, "/api/x"},
    {"https://h/a?b=c", true, "h", 443, true, "/a?b=c"},
    {"https://h/a#frag", true, "h", 443, true, "/a#frag"},
    {"http://h:0", false, "h", 80, false, "/"},
    {"http://h:65536", false, "h", 80, false, "/"},
    {"http://h:65535", true, "h", 65535, false, "/"},
    {"http://h:", false, "h", 80, false, "/"},
    {"http://h:abc", false, "h", 80, false, "/"},
    {"http://h:-80", false, "h", 80, false, "/"},
    {"http://h: +81", true, "h", 81, false, "/"},
    {"http://localhost:8080abc", true, "localhost", 8080, false, "/"},
    {"http://::1", true, "::1", 80, false, "/"},
    {"http://[::1]:8080", true, "::1", 8080, false, "/"},
    {"http://[::1]/x", true, "::1", 80, false, "/x"},
    {"http://[::1]:0", false, "::1", 80, false, "/"},
    {"https://", false, kHostSentinel, 443, true, "/"},
    {"https:///x", false, kHostSentinel, 443, true, "/x"},
    {"http://:8080", false, "", 8080, false, "/"},
};

TEST(HttpUrlRules, SplitBaseAndFullUrl) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.url);
    std::string host = kHostSentinel;
    uint16_t port = kPortSentinel;
    // https starts as true, which is the value the https column gives for rows whose scheme output
    // is never written.
    bool https = true;
    EXPECT_EQ(HttpClient::SplitBaseUrl(c.url, host, port, https), c.ok);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(https, c.https);

    std::string fullHost = kHostSentinel;
    uint16_t fullPort = kPortSentinel;
    bool fullHttps = true;
    std::string path = kPathSentinel;
    // SplitFullUrl must agree with SplitBaseUrl on ok, host and port, and also returns the path:
    // "/" when the URL has none, with query and fragment kept.
    EXPECT_EQ(HttpClient::SplitFullUrl(c.url, fullHost, fullPort, fullHttps, path), c.ok);
    EXPECT_EQ(fullHost, c.host);
    EXPECT_EQ(fullPort, c.port);
    EXPECT_EQ(path, c.path);
  }
}

TEST(HttpUrlRules, HostAllowList) {
  const struct {
    std::string host;
    bool https;
    bool allowed;
  } cases[] = {
      {kProductionHost, true, true},
      {kProductionHost, false, false},
      {"localhost", false, true},
      {"127.0.0.1", false, true},
      {"::1", false, true},
      {"localhost", true, false},
      {"127.0.0.1", true, false},
      {"LOCALHOST", false, false},
      {"localhost.", false, false},
      {"[::1]", false, false},
      {" localhost", false, false},
      {std::string(kProductionHost) + ".", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.https ? " https" : " http"));
    EXPECT_EQ(HttpClient::IsHostAllowed(c.host, c.https), c.allowed);
  }
}

// The production base carries no port and no path, so MakeClient takes port 443 from the scheme.
TEST(HttpUrlRules, ProductionBaseIsHttpsHostWithoutPath) {
  EXPECT_EQ(std::string(kProductionBaseUrl), std::string("https://") + kProductionHost);
}

// A value of the variable that is refused is an error naming it and why: the production
// service in its place would receive a token meant for the service the user named.
TEST(HttpUrlRules, ApiBaseTakesOnlyAllowedOverridesAndRefusesTheRest) {
  const std::string production = kProductionBaseUrl;
  const std::string longBase = "http://127.0.0.1/" + std::string(256 - 17, 'a');
  ASSERT_EQ(longBase.size(), 256u);
  const struct {
    std::optional<std::string> value;
    std::string expected;  // the base, or a piece of the refusal
    bool refused;
  } cases[] = {
      {std::nullopt, production, false},
      {"", production, false},
      {"http://127.0.0.1:9000/base", "http://127.0.0.1:9000/base", false},
      {"http://localhost:8080", "http://localhost:8080", false},
      {"http://::1", "http://::1", false},
      {"http://[::1]:8080", "http://[::1]:8080", false},
      {"http://[::1]", "http://[::1]", false},
      {std::string("https://") + kProductionHost + ":8443",
       std::string("https://") + kProductionHost + ":8443", false},
      {longBase.substr(0, 255), longBase.substr(0, 255), false},
      {"https://localhost", "（https 只用于正式服务端 ", true},
      {"https://127.0.0.1", "（https 只用于正式服务端 ", true},
      {std::string("http://") + kProductionHost, "（http 只用于本机", true},
      {"HTTP://localhost:8080", "（须以 http:// 或 https:// 开头（小写））", true},
      {"LOCALHOST", "（须以 http:// 或 https:// 开头（小写））", true},
      {"http://127.0.0.1:0", "（主机或端口无法识别）", true},
      {"http://[::1]:99999", "（主机或端口无法识别）", true},
      {"http://[::1", "（主机或端口无法识别）", true},
      {"http://[::1]x:80", "（主机或端口无法识别）", true},
      {longBase, "（长于 255 字节）", true},
      {"http://evil\x1b]0;x\x07", "未发送任何请求: http://evil\\x1B]0;x\\x07", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    test::ScopedEnv env("TESSARINE_API_BASE", c.value);
    // Starting with "untouched" shows that a refusal leaves the caller's base unchanged.
    std::string base = "untouched";
    std::string err;
    EXPECT_EQ(HttpClient::ReadApiBase(base, err), !c.refused);
    if (c.refused) {
      EXPECT_EQ(base, "untouched");
      EXPECT_EQ(err.rfind("环境变量 TESSARINE_API_BASE 的值不可用（", 0), 0u) << err;
      EXPECT_NE(err.find(c.expected), std::string::npos) << err;
      // DefaultApiBase follows ReadApiBase: an empty string after a refusal, and the chosen base
      // otherwise.
      EXPECT_EQ(HttpClient::DefaultApiBase(), "");
    } else {
      EXPECT_EQ(base, c.expected);
      EXPECT_EQ(HttpClient::DefaultApiBase(), c.expected);
    }
  }
}

// The tray program takes the base without asking why: an empty one sends nothing at all.
TEST(HttpUrlRules, ARefusedBaseSendsNothing) {
  // An empty base is what DefaultApiBase yields after a refusal.
  const HttpClient client = MakeClient("");
  std::string err;
  // Status 0 together with the message shows that the request failed before anything was sent.
  const HttpResponse r = client.Request("GET", "/api/software/auth/me", nullptr, "tok", err);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(err, "服务地址不可用（环境变量 TESSARINE_API_BASE 的值被拒绝），未发送任何请求");
}

// Only host, port and scheme survive. "/base/x" is dropped, and the brackets around ::1 are
// removed.
TEST(HttpUrlRules, MakeClientDropsThePath) {
  const HttpClient c = MakeClient("http://127.0.0.1:9000/base/x");
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 9000);
  EXPECT_FALSE(c.https);
  const HttpClient v6 = MakeClient("http://[::1]:9000/base");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 9000);
  const HttpClient production = MakeClient(kProductionBaseUrl);
  EXPECT_EQ(production.host, kProductionHost);
  EXPECT_EQ(production.port, 443);
  EXPECT_TRUE(production.https);
}

}  // namespace
}  // namespace tsn
