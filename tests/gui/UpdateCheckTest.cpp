// The latest-version parser, the version comparison, the download trust test and one check
// against the fake vault service.
#include "gui/dialogs/UpdateCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/HttpClient.h"
#include "tests/support/FakeVaultService.h"

namespace tsn {
namespace {

using nlohmann::json;

// A 64-character lowercase hex digest, the only length the parser accepts.
const std::string kSha(64, 'a');
const char kIncomplete[] = "版本字段不完整（version/url/sha256）";
const char kBadSize[] = "fileSize 缺失或非法";

// A complete release that parses with result 1; WithMember changes one member of it at a time.
json ReleaseJson() {
  return {{"version", "5.1.0"},  {"url", "https://vault.tessarine.example/p.zip"},
          {"sha256", kSha},      {"fileSize", 1048576},
          {"buildNo", 50100},    {"notes", "修复"}};
}

std::string Envelope(const json& data) {
  return json{{"code", 200}, {"message", "ok"}, {"data", data}}.dump();
}

struct Parsed {
  int result;
  UpdateInfo info;
  std::string err;
};

// err and info.version start as marker values so each test can tell whether the parser wrote them.
// A good release leaves err as "untouched", and a failed check leaves info.version as "before".
Parsed Parse(const std::string& body, long status = 200) {
  Parsed p{0, {}, "untouched"};
  p.info.version = "before";
  p.result = ParseLatestResponse(status, body, p.info, p.err);
  return p;
}

Parsed ParseData(const json& data) { return Parse(Envelope(data)); }

Parsed WithMember(const char* key, const json& value) {
  json data = ReleaseJson();
  data[key] = value;
  return ParseData(data);
}

// Result 1 is a usable release. The digest is lowered to lowercase, force 1 reads as true, and
// unknown members are ignored.
TEST(ParseLatestResponse, FillsEveryFieldOfAGoodRelease) {
  json data = ReleaseJson();
  data["sha256"] = std::string(64, 'C');
  data["force"] = 1;
  data["other"] = "ignored";
  const Parsed p = ParseData(data);
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.err, "untouched");
  EXPECT_EQ(p.info.version, "5.1.0");
  EXPECT_EQ(p.info.url, "https://vault.tessarine.example/p.zip");
  EXPECT_EQ(p.info.sha256, std::string(64, 'c'));
  EXPECT_EQ(p.info.fileSize, 1048576);
  EXPECT_EQ(p.info.buildNo, 50100);
  EXPECT_TRUE(p.info.force);
  EXPECT_EQ(p.info.notes, "修复");
}

// Result 2 is a failed check, with the reason in err and info left alone. It covers a status other
// than 200 (including 0 and negatives), a body that is not a single JSON value, and an envelope
// whose code is missing, non-numeric or not 200. In the last case the envelope's message, or
// nothing, follows the colon.
TEST(ParseLatestResponse, FailedChecks) {
  struct Case {
    long status;
    std::string body;
    std::string err;
  } cases[] = {
      {404, Envelope(ReleaseJson()), "HTTP 404"},
      {0, "", "HTTP 0"},
      {-3, "", "HTTP -3"},
      {200, "{", "响应非 JSON"},
      {200, Envelope(ReleaseJson()) + " x", "响应非 JSON"},
      {200, R"({"code":500,"message":"维护中"})", "信封 code != 200: 维护中"},
      {200, R"({"message":"m"})", "信封 code != 200: m"},
      {200, R"({"code":true,"data":null})", "信封 code != 200: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Parsed p = Parse(c.body, c.status);
    EXPECT_EQ(p.result, 2);
    EXPECT_EQ(p.err, c.err);
    EXPECT_EQ(p.info.version, "before");
  }
  // Shapes with a reason of our own wording: still failed checks.
  for (const std::string& body : {std::string("[1]"), std::string(R"({"code":"200"})"),
                                 std::string(R"({"code":500,"message":5})"),
                                 Envelope(json{{"version", 5}, {"url", "u"}})}) {
    SCOPED_TRACE(body);
    const Parsed p = Parse(body);
    EXPECT_EQ(p.result, 2);
    EXPECT_NE(p.err, "untouched");
  }
  // A fraction of 200 reads as 200.
  EXPECT_EQ(Parse(R"({"code":200.7,"data":null})").result, 0);
}

// Result 0 means no usable release, which is not a failure. A missing or null data leaves err
// untouched. A non-object data, or a release lacking version, url or a 64-hex-digit sha256, says
// why.
TEST(ParseLatestResponse, NoUsableRelease) {
  const Parsed absent = Parse(R"({"code":200,"message":"ok"})");
  EXPECT_EQ(absent.result, 0);
  EXPECT_EQ(absent.err, "untouched");
  EXPECT_EQ(ParseData(nullptr).err, "untouched");
  const Parsed array = ParseData(json::array());
  EXPECT_EQ(array.result, 0);
  EXPECT_EQ(array.err, "data 非对象");
  EXPECT_EQ(array.info.version, "before");

  const std::vector<std::pair<const char*, json>> incomplete = {
      {"version", ""}, {"url", ""}, {"sha256", std::string(63, 'a')},
      {"sha256", std::string(65, 'a')}, {"sha256", std::string(63, 'a') + "g"}};
  for (const auto& [key, value] : incomplete) {
    SCOPED_TRACE(value.dump());
    const Parsed p = WithMember(key, value);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err, kIncomplete);
  }
  json noVersion = ReleaseJson();
  noVersion.erase("version");
  EXPECT_EQ(ParseData(noVersion).err, kIncomplete);
}

// fileSize must be a positive whole number up to INT64_MAX, given either as a JSON integer or as
// all-digit text, where leading zeros are allowed. Signs, spaces, floats (even 1048576.0),
// booleans, zero, 21-digit text and anything past int64 give result 0 with kBadSize.
TEST(ParseLatestResponse, FileSizeForms) {
  for (const json& good : {json(1048576), json("1048576"), json("0001048576"),
                           json(static_cast<uint64_t>(INT64_MAX))}) {
    SCOPED_TRACE(good.dump());
    const Parsed p = WithMember("fileSize", good);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.info.fileSize, good.is_string() ? 1048576 : good.get<int64_t>());
  }
  const json refused[] = {0,
                          "000",
                          -1,
                          1048576.0,
                          1.5,
                          "",
                          "12a",
                          " 12",
                          "-5",
                          true,
                          json::array(),
                          std::string(21, '1'),
                          "99999999999999999999",
                          static_cast<uint64_t>(INT64_MAX) + 1};
  for (const json& bad : refused) {
    SCOPED_TRACE(bad.dump());
    const Parsed p = WithMember("fileSize", bad);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err, kBadSize);
  }
  json none = ReleaseJson();
  none.erase("fileSize");
  EXPECT_EQ(ParseData(none).err, kBadSize);
}

// force is true only for a number whose integer part is 1 (1, 1.0, 1.9); booleans, text and other
// numbers give false. buildNo takes a number's integer part and keeps its low 32 bits: 4294967297
// is 2^32 + 1 and reads as 1, -4294967295 also reads as 1, and UINT64_MAX reads as -1. Text,
// booleans and 1e300 give 0.
TEST(ParseLatestResponse, ForceAndBuildNumber) {
  const std::pair<json, bool> force[] = {{1, true},       {1.0, true},  {1.9, true},
                                         {true, false},  {"1", false}, {2, false},
                                         {0.5, false},   {-1, false},  {1e300, false}};
  for (const auto& [value, expected] : force) {
    SCOPED_TRACE(value.dump());
    const Parsed p = WithMember("force", value);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.info.force, expected);
  }
  const std::pair<json, int32_t> build[] = {
      {50008, 50008},     {50008.9, 50008},   {-7.9, -7},          {"50008", 0},
      {true, 0},          {4294967297LL, 1},  {1e300, 0},          {-4294967295LL, 1},
      {static_cast<uint64_t>(UINT64_MAX), -1}};
  for (const auto& [value, expected] : build) {
    SCOPED_TRACE(value.dump());
    const Parsed p = WithMember("buildNo", value);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.info.buildNo, expected);
  }
}

// One leading v or V is stripped, and what remains must start with a digit. A bare or doubled v, a
// leading dot or dash, slashes, backslashes, spaces, colons and non-ASCII bytes all give result 2,
// with the raw text in the reason.
TEST(ParseLatestResponse, VersionMustBeSafeAsAFileName) {
  const std::pair<const char*, const char*> good[] = {
      {"5.1.0", "5.1.0"},   {"5.1.0-beta+7", "5.1.0-beta+7"}, {"10.0.0-RC1", "10.0.0-RC1"},
      {"v5.1.0", "5.1.0"},  {"V10.2", "10.2"}};
  for (const auto& [given, read] : good) {
    const Parsed p = WithMember("version", given);
    EXPECT_EQ(p.result, 1) << given;
    EXPECT_EQ(p.info.version, read);
  }
  // A version that cannot be read fails the check and says what it was: never "up to date".
  for (const char* bad : {"v", "vv5", "v.5", "../5", "5/1", "5\\1", "5.1 beta", "5:1", ".5",
                          "-5", "5.1.0\xE7\x89\x88"}) {
    SCOPED_TRACE(bad);
    const Parsed p = WithMember("version", bad);
    EXPECT_EQ(p.result, 2);
    EXPECT_EQ(p.err, std::string("无法识别的版本号：") + bad);
    EXPECT_EQ(p.info.version, "before");
  }
}

// Up to three dot-separated numeric parts are compared, with missing or empty parts read as 0. A
// suffix ends the reading, and any fourth part is ignored. Text not starting with a digit reads as
// all zeros. Parts are clamped, so 99999999999 reads as 2147483647: it equals "2147483647" but
// beats "2147483646.9", whose first part is 2147483646.
TEST(CompareSemver, ReadsThreeNumericParts) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"5.0.10", "5.0.9", 1},   {"5.0.7", "5.0.7-beta", 0}, {"5.1", "5.0.9", 1},
      {"5.0.9", "5.0.10", -1},  {"1.2", "1.2.0", 0},        {"1..2", "1.0.2", 0},
      {"x1.2.3", "0.0.0", 0},   {"1.2.3.9", "1.2.3", 0},    {"", "0", 0},
      {"1.2-x.5", "1.2", 0},    {"99999999999.0.0", "2147483647", 0},
      {"99999999999", "2147483646.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareSemver(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// When both the release's and the program's build numbers are positive, they alone decide and the
// version text is ignored. Otherwise the texts are compared, and a null current version still
// counts as older than 5.0.8.
TEST(IsNewer, BuildNumbersDecideWhenBothArePositive) {
  UpdateInfo info;
  info.version = "1.0.0";
  info.buildNo = 50008;
  EXPECT_TRUE(IsNewer(info, 50007, "9.9.9"));
  info.buildNo = 50007;
  EXPECT_FALSE(IsNewer(info, 50007, "0.0.1"));
  info.version = "5.0.8";
  info.buildNo = 0;
  EXPECT_TRUE(IsNewer(info, 50007, "5.0.7"));
  EXPECT_FALSE(IsNewer(info, 50007, "5.0.8"));
  info.buildNo = 60000;
  EXPECT_TRUE(IsNewer(info, 0, "5.0.7"));
  EXPECT_TRUE(IsNewer(info, 0, nullptr));
}

TEST(IsTrustedDownloadUrl, TrustTable) {
  const std::string host = kProductionHost;
  const std::pair<std::string, bool> cases[] = {
      {"https://" + host, true},
      {"https://" + host + "/pkg/Tessarine-5.1.0-win64.zip", true},
      {"https://" + host + ":8443/p.zip", true},
      {"https://" + host + ":443@evil.example/p.zip", false},
      {"https://" + host + "@evil.example/p.zip", false},
      {"https://user:pw@" + host + "/p.zip", false},
      {"https://" + host + ".evil.example/p.zip", false},
      {"https://" + host + "./p.zip", false},
      {"https://" + host + "evil/p.zip", false},
      {"https://" + host + ":/p.zip", false},
      {"https://" + host + ":0/p.zip", false},
      {"https://" + host + ":65536/p.zip", false},
      {"https://" + host + ":+443/p.zip", false},
      {"https://" + host + "?x=/p.zip", false},
      {"https://" + host + "#/p.zip", false},
      {"HTTPS://" + host + "/p.zip", false},
      {"https://VAULT.TESSARINE.EXAMPLE/p.zip", false},
      {"http://" + host + "/p.zip", false},
      {"ftp://" + host + "/p.zip", false},
      {" https://" + host + "/p.zip", false},
      {"http://localhost:8080/p.zip", true},
      {"http://localhost", true},
      {"http://localhost.evil.example/p.zip", false},
      {"http://localhost:80@evil.example/p.zip", false},
      {"http://127.0.0.1:5000/p.zip", true},
      {"http://127.0.0.1.nip.io/p.zip", false},
      {"http://127.0.0.10/p.zip", false},
      {"http://::1/p.zip", true},
      {"http://[::1]:8080/p.zip", false},
      {"http://[::1]/p.zip", false},
      {"https://localhost/p.zip", false},
      {"https://127.0.0.1/p.zip", false},
      {"", false},
  };
  for (const auto& [url, trusted] : cases) {
    EXPECT_EQ(IsTrustedDownloadUrl(url), trusted) << url;
  }
}

// Each test starts its own fake service, and SetUp stops the test if it cannot start.
class UpdateCheckRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Start()); }
  test::FakeVaultService fake;
};

// Extra trailing slashes on the base URL do not reach the request, whose path is exactly
// kLatestVersionPath. The check is a GET without an Authorization header.
TEST_F(UpdateCheckRun, OffersANewerReleaseFromTheService) {
  fake.SetLatestRelease(ReleaseJson());
  const UpdateCheckMsg msg = RunUpdateCheck(fake.BaseUrl() + "//", true);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kNewer);
  EXPECT_TRUE(msg.manual);
  EXPECT_EQ(msg.info.version, "5.1.0");
  EXPECT_EQ(msg.info.fileSize, 1048576);
  EXPECT_EQ(msg.error, "");
  const auto log = fake.Requests(test::FakeRoute::LatestVersion);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, kLatestVersionPath);
  EXPECT_FALSE(log[0].Header("Authorization").has_value());
}

// A release carrying the program's own build number is up to date. A non-object data is also
// reported up to date, but carries the parse reason in error. An HTTP error status, or an ftp base
// URL, fails the check.
TEST_F(UpdateCheckRun, UpToDateAndFailures) {
  json same = ReleaseJson();
  same["buildNo"] = kProgramBuildNo;
  fake.SetLatestRelease(same);
  UpdateCheckMsg msg = RunUpdateCheck(fake.BaseUrl(), false);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kUpToDate);
  EXPECT_EQ(msg.error, "");
  EXPECT_FALSE(msg.manual);

  fake.SetLatestRelease(json::array());
  msg = RunUpdateCheck(fake.BaseUrl(), false);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kUpToDate);
  EXPECT_EQ(msg.error, "data 非对象");

  fake.SetFault(test::FakeRoute::LatestVersion, test::FakeFault::Answer(503, "busy"));
  msg = RunUpdateCheck(fake.BaseUrl(), true);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kFailed);
  EXPECT_EQ(msg.error, "HTTP 503");

  msg = RunUpdateCheck("ftp://127.0.0.1", true);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kFailed);
  EXPECT_EQ(msg.error, "API 地址非法");
}

// Without buildNo, the version text decides and the v prefix is stripped first. An unreadable
// version fails the check instead of reading as up to date.
TEST_F(UpdateCheckRun, LeadingVAndUnreadableVersions) {
  json named = ReleaseJson();
  named["version"] = "v5.1.0";
  named.erase("buildNo");  // compared by version text
  fake.SetLatestRelease(named);
  UpdateCheckMsg msg = RunUpdateCheck(fake.BaseUrl(), true);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kNewer);
  EXPECT_EQ(msg.info.version, "5.1.0");

  named["version"] = "release-5";
  fake.SetLatestRelease(named);
  msg = RunUpdateCheck(fake.BaseUrl(), true);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kFailed);
  EXPECT_EQ(msg.error, "无法识别的版本号：release-5");
}

// A connection closed before any answer reports status 0, hence "HTTP 0".
TEST_F(UpdateCheckRun, TransportFailureIsReportedByItsStatus) {
  fake.SetFault(test::FakeRoute::LatestVersion,
                test::FakeFault::Of(test::FakeFault::Kind::CloseBeforeAnswer));
  const UpdateCheckMsg msg = RunUpdateCheck(fake.BaseUrl(), true);
  EXPECT_EQ(msg.kind, UpdateCheckMsg::kFailed);
  EXPECT_EQ(msg.error, "HTTP 0");
}

}  // namespace
}  // namespace tsn
