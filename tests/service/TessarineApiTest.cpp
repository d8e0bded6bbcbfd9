// The vault service client against the fake vault service.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/crypto/CryptoUtil.h"
#include "service/TessarineApi.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/NumberReasons.h"

namespace tsn {
namespace {

using nlohmann::json;
using test::FakeFault;
using test::FakeRoute;
using test::FakeVault;

// The collection path that every vault route in these tests is built from.
const std::string kVaults = "/api/software/tessarine/vaults";
// The transport prefix followed by whatever TransferNumberHere produces for that number and
// reason; it is shared by every case in which the fake closes the connection without answering.
const std::string kApiNoAnswer =
    "网络请求失败: " + test::TransferNumberHere(12152, "（服务端未正常应答：连接被关闭）");

// Base64 of `bytes` copies of `fill`; 32 bytes encode to 44 characters, which
// CreateVaultSendsAFreshCustodyKey checks.
std::string KeyText(size_t bytes, uint8_t fill = 7) {
  const std::vector<uint8_t> key(bytes, fill);
  return Base64Encode(key.data(), key.size());
}

class TessarineApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.AddToken("tok");
  }

  // Uses the token that SetUp registered unless another is given; an empty token is tested on its
  // own.
  TessarineApi Api(const std::string& token = "tok") const {
    return TessarineApi(fake.BaseUrl(), token);
  }

  // Answers the route once with `status` and `body`.
  void Answer(FakeRoute route, int status, const std::string& body) {
    FakeFault fault = FakeFault::Answer(status, body);
    fault.times = 1;
    fake.SetFault(route, fault);
  }

  // Wraps `data` in a success envelope with code 200 and answers the mount route once with it.
  void AnswerMount(const json& data) { Answer(FakeRoute::Mount, 200, json{{"code", 200}, {"data", data}}.dump()); }

  test::FakeVaultService fake;
};

TEST_F(TessarineApiTest, EnvelopeRules) {
  const std::string notJson = "服务响应异常（非 JSON，HTTP ";
  // The envelope's code decides success, not the HTTP status: a 404 or 500 carrying code 200
  // succeeds, and a missing or null data becomes an empty object. A fractional code is cut to an
  // integer (200.9 counts as 200). A string code, a code too large for 32 bits, trailing text or a
  // comment, an empty body and a non-object top level are all reported as non-JSON, together with
  // the HTTP status.
  const struct {
    int status;
    std::string body;
    std::optional<json> data;  // expected result, or nothing for a failure
    std::string err;           // expected error text after a failure
  } cases[] = {
      {200, R"({"code":200,"data":{"a":1}})", json{{"a", 1}}, ""},
      {200, R"({"code":200})", json::object(), ""},
      {200, R"({"code":200,"data":null})", json::object(), ""},
      {404, R"({"code":200,"data":[]})", json::array(), ""},
      {500, R"({"code":200,"data":"text"})", json("text"), ""},
      {200, R"( {"code":200.9,"data":5} )", json(5), ""},
      {200, R"({"code":401,"message":"登录过期"})", std::nullopt, "登录过期（请重新 login）"},
      {401, R"({"code":500,"message":"m"})", std::nullopt, "m（请重新 login）"},
      {200, R"({"code":500})", std::nullopt, "服务错误"},
      {200, R"({"code":500,"message":null})", std::nullopt, "服务错误"},
      {200, R"({"message":"no code"})", std::nullopt, "no code"},
      {200, R"({"code":true,"message":"one"})", std::nullopt, "one"},
      {401, R"({"code":409,"message":"m"})", std::nullopt, "conflict: m（请重新 login）"},
      {409, R"({"code":1,"message":"m"})", std::nullopt, "conflict: m"},
      {401, "not json", std::nullopt, notJson + "401）"},
      {204, "", std::nullopt, notJson + "204）"},
      {200, "[1,2]", std::nullopt, notJson + "200）"},
      {200, R"({"code":200} x)", std::nullopt, notJson + "200）"},
      {200, R"({"code":200} // note)", std::nullopt, notJson + "200）"},
      {200, R"({"code":"200"})", std::nullopt, notJson + "200）"},
      {200, R"({"code":4294967496})", std::nullopt, notJson + "200）"},
  };
  // A missing or null message falls back to a fixed text; code 401 or HTTP 401 adds the re-login
  // hint, and code 409 adds a "conflict: " prefix. err must stay untouched on success, and the
  // status output always holds the HTTP status.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    Answer(FakeRoute::ListVaults, c.status, c.body);
    std::string err = "untouched";
    int status = -1;
    const json result = Api().CallJson("GET", kVaults, nullptr, err, &status);
    EXPECT_EQ(status, c.status);
    if (c.data) {
      EXPECT_EQ(result, *c.data);
      EXPECT_EQ(err, "untouched");
    } else {
      EXPECT_TRUE(result.is_null());
      EXPECT_EQ(err, c.err);
    }
  }
}

// A connection closed before any answer gives status 0 and an error that starts with the
// network-failure prefix.
TEST_F(TessarineApiTest, TransportFailureKeepsTheTransportText) {
  FakeFault cut = FakeFault::Of(FakeFault::Kind::CloseBeforeAnswer);
  fake.SetFault(FakeRoute::ListVaults, cut);
  std::string err;
  int status = -1;
  EXPECT_TRUE(Api().CallJson("GET", kVaults, nullptr, err, &status).is_null());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.rfind("网络请求失败: ", 0), 0u) << err;
}

// With an empty token the request is still sent, but without an Authorization header, and the
// failure reads as an expired login.
TEST_F(TessarineApiTest, MissingTokenSendsNoAuthorization) {
  std::vector<VaultInfo> vaults;
  std::string err;
  EXPECT_FALSE(Api("").ListVaults(vaults, err));
  EXPECT_EQ(err, "登录已失效（请重新 login）");
  ASSERT_EQ(fake.Requests().size(), 1u);
  EXPECT_FALSE(fake.Requests()[0].Header("Authorization"));
}

TEST_F(TessarineApiTest, ListVaultsReadsEntriesAndKeepsTheListOnFailure) {
  fake.PutVault(FakeVault::Custody("v1", "甲", KeyText(32)));
  FakeVault zk = FakeVault::ZeroKnowledge("v2", "乙", "blob", "{}");
  zk.algoVer = 1;
  fake.PutVault(zk);
  // The list starts with three entries to show that ListVaults replaces its contents instead of
  // appending.
  std::vector<VaultInfo> vaults(3);
  std::string err;
  ASSERT_TRUE(Api().ListVaults(vaults, err));
  ASSERT_EQ(vaults.size(), 2u);
  EXPECT_EQ(vaults[0].vaultId, "v1");
  EXPECT_EQ(vaults[0].vaultName, "甲");
  EXPECT_EQ(vaults[0].wrapMode, "SERVER_CUSTODY");
  EXPECT_EQ(vaults[0].algoVer, 2);
  EXPECT_EQ(vaults[1].wrapMode, "USER_PASSWORD");
  EXPECT_EQ(fake.Requests()[0].Header("Authorization"), "Bearer tok");

  // Each malformed answer fails and leaves the list as the previous call left it, with two
  // entries. The failures are a missing or non-array data, a non-object entry, a non-string
  // vaultId, a string algoVer, or an algoVer too large.
  const struct {
    std::string body;
    std::string err;
  } failures[] = {
      {R"({"code":200})", "服务响应缺少保险库列表"},
      {R"({"code":200,"data":{"x":1}})", "服务响应缺少保险库列表"},
      {R"({"code":200,"data":[{"vaultId":"a"},3]})", "服务响应中的保险库列表格式非法"},
      {R"({"code":200,"data":[{"vaultId":5}]})", "服务响应中的保险库列表格式非法"},
      {R"({"code":200,"data":[{"vaultId":"a","algoVer":"2"}]})", "服务响应中的保险库列表格式非法"},
      {R"({"code":200,"data":[{"vaultId":"a","algoVer":1e10}]})", "服务响应中的保险库列表格式非法"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.body);
    Answer(FakeRoute::ListVaults, 200, f.body);
    std::string failErr;
    EXPECT_FALSE(Api().ListVaults(vaults, failErr));
    EXPECT_EQ(failErr, f.err);
    EXPECT_EQ(vaults.size(), 2u);
  }

  // A 404 with envelope code 200 still succeeds; an entry without vaultId gives an empty
  // identifier, and a boolean algoVer comes out as 1 here.
  Answer(FakeRoute::ListVaults, 404, R"({"code":200,"data":[{"algoVer":true}]})");
  ASSERT_TRUE(Api().ListVaults(vaults, err));
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(vaults[0].vaultId, "");
  EXPECT_EQ(vaults[0].algoVer, 1);
}

// Bodies are sent compact with keys in alphabetical order, and kdfParams goes out as a JSON
// string, not as an object.
TEST_F(TessarineApiTest, VaultCallsSendCompactSortedBodies) {
  const TessarineApi api = Api();
  std::string err;
  std::string id;
  ASSERT_TRUE(api.CreateVaultEx("名字", "USER_PASSWORD", "blob", R"({"m":65536})", id, err)) << err;
  EXPECT_EQ(id, "v1");
  ASSERT_TRUE(api.RenameVault(id, "新名", err)) << err;
  // An empty kdfParams argument is sent as null, as the third logged body shows.
  ASSERT_TRUE(api.ChangeWrapMode(id, "SERVER_CUSTODY", KeyText(32), "", err)) << err;
  ASSERT_TRUE(api.DeleteVault(id, err)) << err;

  const auto log = fake.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, kVaults);
  EXPECT_EQ(log[0].body,
            R"({"kdfParams":"{\"m\":65536}","keyBlob":"blob","vaultName":"名字","wrapMode":"USER_PASSWORD"})");
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[1].path, kVaults + "/v1/name");
  EXPECT_EQ(log[1].body, R"({"name":"新名"})");
  EXPECT_EQ(log[2].path, kVaults + "/v1/wrap-mode");
  EXPECT_EQ(log[2].body,
            R"({"kdfParams":null,"keyBlob":")" + KeyText(32) + R"(","wrapMode":"SERVER_CUSTODY"})");
  EXPECT_EQ(log[3].method, "DELETE");
  EXPECT_EQ(log[3].path, kVaults + "/v1");
  EXPECT_EQ(log[3].body, "");
  // The fake gives the first created vault the identifier "v1"; after the delete it holds no
  // vault.
  EXPECT_TRUE(fake.Vaults().empty());
}

TEST_F(TessarineApiTest, CreateVaultSendsAFreshCustodyKey) {
  std::string id;
  std::string err;
  // Two creations with the same name must send different keys, so each call makes its own random
  // key.
  ASSERT_TRUE(Api().CreateVault("库", id, err)) << err;
  ASSERT_TRUE(Api().CreateVault("库", id, err)) << err;
  const auto log = fake.Requests(FakeRoute::CreateVault);
  ASSERT_EQ(log.size(), 2u);
  std::string keys[2];
  for (int i = 0; i < 2; ++i) {
    const json body = json::parse(log[i].body);
    EXPECT_TRUE(body["kdfParams"].is_null());
    EXPECT_EQ(body["wrapMode"], "SERVER_CUSTODY");
    keys[i] = body["keyBlob"];
    // A 32-byte key in padded Base64 is 44 characters long.
    EXPECT_EQ(keys[i].size(), 44u);
    const auto key = Base64Decode(keys[i]);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(TessarineApiTest, CreateNeedsAStringVaultId) {
  // A numeric vaultId and a missing data both fail with the same error and leave id empty.
  for (const char* body : {R"({"code":200,"data":{"vaultId":5}})", R"({"code":200})"}) {
    Answer(FakeRoute::CreateVault, 200, body);
    std::string id;
    std::string err;
    EXPECT_FALSE(Api().CreateVault("x", id, err));
    EXPECT_EQ(err, "服务响应缺少 vaultId");
    EXPECT_EQ(id, "");
  }
}

TEST_F(TessarineApiTest, VaultIdentifiersAreOnePathSegment) {
  // The identifier is percent-encoded as a single segment ("/" becomes %2F, the space %20), and
  // the fake still finds the stored vault from it.
  fake.PutVault(FakeVault::Custody("a/b c", "old", KeyText(32)));
  std::string err;
  ASSERT_TRUE(Api().RenameVault("a/b c", "new", err)) << err;
  EXPECT_EQ(fake.Requests()[0].path, kVaults + "/a%2Fb%20c/name");
  EXPECT_EQ(fake.Vault("a/b c")->vaultName, "new");

  fake.ClearRequests();
  // Empty, "." and ".." are refused by every call before anything is sent: Mount reports the
  // service as not unreachable, Heartbeat returns Rejected, and Unmount, given no error output,
  // sends nothing either.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    std::string e;
    MountResult mount;
    bool unreachable = true;
    EXPECT_FALSE(Api().RenameVault(id, "n", e));
    EXPECT_FALSE(Api().DeleteVault(id, e));
    EXPECT_FALSE(Api().ChangeWrapMode(id, "SERVER_CUSTODY", KeyText(32), "", e));
    EXPECT_FALSE(Api().Mount(id, mount, e, &unreachable));
    EXPECT_FALSE(unreachable);
    EXPECT_EQ(Api().Heartbeat(id, "s", e), BeatStatus::Rejected);
    Api().Unmount(id, "s");
    EXPECT_EQ(e, "保险库标识非法");
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(TessarineApiTest, InvalidUtf8NamesAreSentReplaced) {
  std::string id;
  std::string err;
  // Invalid UTF-8 is replaced with U+FFFD instead of being refused; the name shows "\xff" turned
  // into EF BF BD.
  ASSERT_TRUE(Api().CreateVaultEx("a\xff", "USER_PASSWORD", "blob", "k\xc3", id, err)) << err;
  const json body = json::parse(fake.Requests()[0].body);
  EXPECT_EQ(body["vaultName"], "a\xef\xbf\xbd");
}

TEST_F(TessarineApiTest, CustodyMountTakesTheKey) {
  FakeVault vault = FakeVault::Custody("v1", "甲", KeyText(32, 9));
  vault.offlineGraceHours = 12;
  vault.offlineCacheHours = 24;
  fake.PutVault(vault);
  MountResult first;
  MountResult second;
  std::string err;
  bool unreachable = true;
  // Two mounts of the same vault both succeed, and each opens its own session with a distinct
  // identifier.
  ASSERT_TRUE(Api().Mount("v1", first, err, &unreachable)) << err;
  ASSERT_TRUE(Api().Mount("v1", second, err)) << err;
  EXPECT_FALSE(unreachable);
  EXPECT_EQ(first.vaultId, "v1");
  EXPECT_EQ(first.wrapMode, "SERVER_CUSTODY");
  EXPECT_EQ(first.algoVer, 2);
  EXPECT_EQ(first.offlineGraceHours, 12);
  EXPECT_EQ(first.offlineCacheHours, 24);
  // For a custody vault the key is decoded into masterKey, and keyBlob and kdfParams come back
  // empty.
  EXPECT_EQ(first.keyBlob, "");
  EXPECT_EQ(first.kdfParams, "");
  ASSERT_EQ(first.masterKey.size(), 32u);
  EXPECT_TRUE(std::all_of(first.masterKey.data(), first.masterKey.data() + 32,
                          [](uint8_t b) { return b == 9; }));

  // The session identifier is 32 lowercase hex characters and is the only member of the mount
  // request body.
  const std::regex hex32("[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(first.sessionId, hex32)) << first.sessionId;
  EXPECT_NE(first.sessionId, second.sessionId);
  const auto log = fake.Requests(FakeRoute::Mount);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, kVaults + "/v1/mount");
  EXPECT_EQ(log[0].body, R"({"sessionId":")" + first.sessionId + R"("})");
  EXPECT_EQ(fake.Sessions().size(), 2u);
}

TEST_F(TessarineApiTest, UnusableCustodyKeyReleasesTheSessionOnce) {
  const struct {
    // A custody key that does not decode to exactly 32 bytes, or is missing, fails with the same
    // format error; lower-case "user_password" is not taken as the password mode. The session is
    // released to the vault identifier the answer named, or to the one asked for when the answer
    // names none.
    const char* name;
    json data;
    std::string releasedTo;
  } cases[] = {
      {"31 bytes", {{"vaultId", "answered"}, {"wrapMode", "SERVER_CUSTODY"}, {"keyBlob", KeyText(31)}}, "answered"},
      {"33 bytes", {{"vaultId", "answered"}, {"keyBlob", KeyText(33)}}, "answered"},
      {"not Base64", {{"vaultId", "answered"}, {"keyBlob", "@@not base64@@"}}, "answered"},
      {"no key", {{"vaultId", "answered"}, {"wrapMode", "user_password"}}, "answered"},
      {"no id", {{"keyBlob", KeyText(16)}}, "asked"},
      {"empty data", json::object(), "asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRequests();
    AnswerMount(c.data);
    MountResult result;
    std::string err;
    bool unreachable = true;
    // unreachable is set to false: the service answered, even though the answer could not be used.
    EXPECT_FALSE(Api().Mount("asked", result, err, &unreachable));
    EXPECT_EQ(err, "服务下发密钥格式非法");
    EXPECT_FALSE(unreachable);
    EXPECT_EQ(result.vaultId, c.releasedTo);
    // The key buffer stays all zeros after a rejected key.
    EXPECT_TRUE(std::all_of(result.masterKey.data(), result.masterKey.data() + 32,
                            [](uint8_t b) { return b == 0; }));
    const auto releases = fake.Requests(FakeRoute::Unmount);
    ASSERT_EQ(releases.size(), 1u);
    // Exactly one release for each case, on the path of the released-to identifier, with the
    // session identifier the mount generated.
    EXPECT_EQ(releases[0].path, kVaults + "/" + c.releasedTo + "/unmount");
    EXPECT_EQ(releases[0].body, R"({"sessionId":")" + result.sessionId + R"("})");
  }
}

TEST_F(TessarineApiTest, ZeroKnowledgeMountTakesBlobAndKdfText) {
  fake.PutVault(FakeVault::ZeroKnowledge("z1", "零", "wrapped", R"({"t":3})"));
  MountResult result;
  std::string err;
  ASSERT_TRUE(Api().Mount("z1", result, err)) << err;
  EXPECT_EQ(result.keyBlob, "wrapped");
  EXPECT_EQ(result.kdfParams, R"({"t":3})");
  // A successful zero-knowledge mount keeps its session open: no release is sent.
  EXPECT_TRUE(fake.Requests(FakeRoute::Unmount).empty());

  // kdfParams given as an object instead of text, or a missing keyBlob, fails and releases the
  // session once.
  for (const json& data : {json{{"wrapMode", "USER_PASSWORD"}, {"keyBlob", "w"}, {"kdfParams", {{"t", 3}}}},
                           json{{"wrapMode", "USER_PASSWORD"}, {"kdfParams", "{}"}}}) {
    SCOPED_TRACE(data.dump());
    fake.ClearRequests();
    AnswerMount(data);
    MountResult failed;
    EXPECT_FALSE(Api().Mount("z1", failed, err));
    EXPECT_EQ(err, "服务响应缺少 keyBlob/kdfParams");
    EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u);
  }
}

TEST_F(TessarineApiTest, MountFailuresTellWhetherTheServiceWasReached) {
  // Only the 503 envelope and the closed connection count as unreachable; a 404 or 409 answer
  // shows the service was reached. A session identifier is generated even when the mount fails,
  // and none of these failures sends a release.
  const struct {
    const char* name;
    FakeFault fault;
    bool unreachable;
    std::string err;
  } cases[] = {
      {"503 envelope", FakeFault::Answer(503, R"({"code":503,"message":"维护中"})"), true, "维护中"},
      {"404 envelope", FakeFault::Answer(404, R"({"code":404,"message":"无此库"})"), false, "无此库"},
      {"409 envelope", FakeFault::Answer(409, R"({"code":409,"message":"占用"})"), false, "conflict: 占用"},
      {"no answer", FakeFault::Of(FakeFault::Kind::CloseBeforeAnswer), true, kApiNoAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.SetFault(FakeRoute::Mount, c.fault);
    MountResult result;
    std::string err;
    // The flag starts at the opposite of the expected value, so each case proves that Mount wrote
    // it.
    bool unreachable = !c.unreachable;
    EXPECT_FALSE(Api().Mount("v1", result, err, &unreachable));
    EXPECT_EQ(unreachable, c.unreachable);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(result.sessionId.size(), 32u);
  }
  EXPECT_TRUE(fake.Requests(FakeRoute::Unmount).empty());
}

TEST_F(TessarineApiTest, MountNumbersAreReadAsNumbersOnly) {
  const json key = KeyText(32);
  const struct {
    json value;
    int32_t expected;
  } cases[] = {{12.9, 12}, {"12", 0}, {true, 0}, {-3, -3}, {1e12, 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    AnswerMount({{"keyBlob", key}, {"offlineGraceHours", c.value}, {"algoVer", c.value}});
    MountResult result;
    std::string err;
    ASSERT_TRUE(Api().Mount("v1", result, err)) << err;
    EXPECT_EQ(result.offlineGraceHours, c.expected);
    EXPECT_EQ(result.algoVer, c.expected);
    EXPECT_EQ(result.offlineCacheHours, 0);
  }
}

TEST_F(TessarineApiTest, HeartbeatStatusTable) {
  // Envelope code 200 is Ok even under HTTP 404, but under HTTP 502 it is Transient, as is no
  // answer; code 409, even under HTTP 401, is Conflict; non-JSON, code 401, code 500 and a
  // top-level array are Rejected. err stays untouched only for Ok.
  const struct {
    const char* name;
    FakeFault fault;
    BeatStatus status;
    std::string err;
  } cases[] = {
      {"ok", FakeFault::Answer(200, R"({"code":200})"), BeatStatus::Ok, "untouched"},
      {"ok despite 404", FakeFault::Answer(404, R"({"code":200})"), BeatStatus::Ok, "untouched"},
      {"502 with envelope", FakeFault::Answer(502, R"({"code":200})"), BeatStatus::Transient,
       "服务端故障（HTTP 502）"},
      {"no answer", FakeFault::Of(FakeFault::Kind::CloseBeforeAnswer), BeatStatus::Transient,
       kApiNoAnswer},
      {"409 not JSON", FakeFault::Answer(409, "busy"), BeatStatus::Rejected,
       "服务响应异常（非 JSON，HTTP 409）"},
      {"401 with code 409", FakeFault::Answer(401, R"({"code":409,"message":"m"})"),
       BeatStatus::Conflict, "conflict: m"},
      {"code 401", FakeFault::Answer(200, R"({"code":401,"message":"m"})"), BeatStatus::Rejected,
       "m（请重新 login）"},
      {"code 500", FakeFault::Answer(200, R"({"code":500})"), BeatStatus::Rejected, "服务错误"},
      {"array", FakeFault::Answer(200, "[]"), BeatStatus::Rejected,
       "服务响应异常（非 JSON，HTTP 200）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.SetFault(FakeRoute::Heartbeat, c.fault);
    std::string err = "untouched";
    EXPECT_EQ(Api().Heartbeat("v1", "s1", err), c.status);
    EXPECT_EQ(err, c.err);
  }
  // The request log builds up over all the cases; its first entry shows the heartbeat path and
  // body.
  const auto log = fake.Requests(FakeRoute::Heartbeat);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].path, kVaults + "/v1/heartbeat");
  EXPECT_EQ(log[0].body, R"({"sessionId":"s1"})");
}

TEST_F(TessarineApiTest, SessionLivesFromMountToUnmount) {
  fake.PutVault(FakeVault::Custody("v1", "甲", KeyText(32)));
  MountResult mount;
  std::string err;
  ASSERT_TRUE(Api().Mount("v1", mount, err)) << err;
  EXPECT_EQ(Api().Heartbeat("v1", mount.sessionId, err), BeatStatus::Ok);
  // A heartbeat for a session the service does not hold is a Conflict and carries the fake's
  // message.
  EXPECT_EQ(Api().Heartbeat("v1", "other", err), BeatStatus::Conflict);
  EXPECT_EQ(err, "conflict: 挂载会话不存在");
  EXPECT_TRUE(Api().Unmount("v1", mount.sessionId, &err)) << err;
  EXPECT_TRUE(fake.Sessions().empty());
  // Once unmounted, the same session's heartbeat is also a Conflict.
  EXPECT_EQ(Api().Heartbeat("v1", mount.sessionId, err), BeatStatus::Conflict);
  // The service says it released nothing: no success (a mount request still out may open the
  // session after this).
  int status = 0;
  EXPECT_FALSE(Api().Unmount("v1", mount.sessionId, &err, &status));
  EXPECT_EQ(err, "服务未释放该会话（它不持有这个会话）");
  // The HTTP status is 200 even though Unmount reports failure, so the refusal comes from the
  // answer's content.
  EXPECT_EQ(status, 200);
}

// An answer without the member, or with one that is not false, is a release.
TEST_F(TessarineApiTest, OnlyAnExplicitNoReleaseIsAFailedRelease) {
  // An empty object, released true, released given as a string, and null data all count as a
  // release.
  for (const char* data : {R"({})", R"({"released":true})", R"({"released":"no"})", R"(null)"}) {
    fake.SetFault(FakeRoute::Unmount,
                  FakeFault::Answer(200, std::string(R"({"code":200,"message":"ok","data":)") +
                                             data + "}"));
    std::string err;
    EXPECT_TRUE(Api().Unmount("v1", "s1", &err)) << data << ": " << err;
  }
}

}  // namespace
}  // namespace tsn
