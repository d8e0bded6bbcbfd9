// The static URL rules of the HTTP client: splitting, the host allow-list and the service base.
#include <gtest/gtest.h>

#include "service/HttpClient.h"
#include "tests/support/ScopedEnv.h"

namespace tsn {
namespace {

struct SplitCase {
  const char* url;
  bool ok;
  const char* host;  // expected host output (the sentinel when untouched)
  uint16_t port;     // expected port output (the sentinel when untouched)
  bool https;        // expected scheme output (the sentinel when untouched)
  const char* path;  // expected path of SplitFullUrl (the sentinel when untouched)
};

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
    {"http://[::1]:8080", true, "[::1]:8080", 80, false, "/"},
    {"https://", false, kHostSentinel, 443, true, "/"},
    {"https:///x", false, kHostSentinel, 443, true, "/x"},
    {"http://:8080", false, "", 8080, false, "/"},
};

TEST(HttpUrlRules, SplitBaseAndFullUrl) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.url);
    std::string host = kHostSentinel;
    uint16_t port = kPortSentinel;
    bool https = true;
    EXPECT_EQ(HttpClient::SplitBaseUrl(c.url, host, port, https), c.ok);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(https, c.https);

    std::string fullHost = kHostSentinel;
    uint16_t fullPort = kPortSentinel;
    bool fullHttps = true;
    std::string path = kPathSentinel;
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

TEST(HttpUrlRules, ProductionBaseIsHttpsHostWithoutPath) {
  EXPECT_EQ(std::string(kProductionBaseUrl), std::string("https://") + kProductionHost);
}

TEST(HttpUrlRules, DefaultApiBaseTakesOnlyAllowedOverrides) {
  const std::string production = kProductionBaseUrl;
  const std::string longBase = "http://127.0.0.1/" + std::string(256 - 17, 'a');
  ASSERT_EQ(longBase.size(), 256u);
  const struct {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, production},
      {"", production},
      {"http://127.0.0.1:9000/base", "http://127.0.0.1:9000/base"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://::1", "http://::1"},
      {std::string("https://") + kProductionHost + ":8443", std::string("https://") + kProductionHost + ":8443"},
      {"https://localhost", production},
      {std::string("http://") + kProductionHost, production},
      {"http://[::1]:8080", production},
      {"not a url", production},
      {"http://127.0.0.1:0", production},
      {longBase, production},
      {longBase.substr(0, 255), longBase.substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    test::ScopedEnv env("TESSARINE_API_BASE", c.value);
    EXPECT_EQ(HttpClient::DefaultApiBase(), c.expected);
  }
}

TEST(HttpUrlRules, MakeClientDropsThePath) {
  const HttpClient c = MakeClient("http://127.0.0.1:9000/base/x");
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 9000);
  EXPECT_FALSE(c.https);
  const HttpClient production = MakeClient(kProductionBaseUrl);
  EXPECT_EQ(production.host, kProductionHost);
  EXPECT_EQ(production.port, 443);
  EXPECT_TRUE(production.https);
}

}  // namespace
}  // namespace tsn
