// Master-key acquisition against the fake vault service and a private offline cache.
#include "service/KeyAcquisition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/DevKeyFile.h"
#include "tests/service/KeyFixtures.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

using test::FakeFault;
using test::FakeRoute;
using test::FakeVault;
using test::Key;
using test::KeyOf;
using test::MakeKey;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Every failure without a login starts with this text, followed by the cache's own reason, as the
// concatenation in the cache-failure test shows.
const std::string kNotLoggedIn = "未登录或令牌损坏（请先 login）；离线缓存亦不可用: ";
// The texts of the cache never claim the service is unreachable: without a login it was never
// asked.
const std::string kNoCache = "本机无任何离线缓存（须先在线挂载一次）";
const std::string kSeveralCaches = "本机有多个离线缓存，请指定 --vault <id>";

// Builds the line reported for an offline mount. `why` defaults to the unreachable-service reason,
// and the not-logged-in path passes its own reason. For example, CacheLine("10234", 6, "未登录")
// names vault 10234 and a 6-hour cache.
std::string CacheLine(const std::string& id, int hours, const std::string& why = "服务端不可达") {
  return "📴 " + why + "，已用本地离线缓存挂载（保险库 " + id + "，缓存有效期 " +
         std::to_string(hours) + " 小时；本次无会话心跳，联网后挂载自动刷新缓存）";
}

// Each test gets its own app-data directory and a fake service that accepts the token "tok".
// Nothing is stored as a login until LogIn is called, so tests that skip it run AcquireMasterKey
// with no login at all.
class KeyAcquisitionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.AddToken("tok");
  }

  void LogIn() { test::StoreLogin(fake.BaseUrl(), "tok"); }

  // The grace is fixed at 2 hours, which appears in the success line. A cacheHours of 0 means the
  // service grants no offline cache, so nothing is written to it.
  void PutCustody(const std::string& id, const Key& key, int cacheHours = 0) {
    FakeVault v = FakeVault::Custody(id, "库" + id, test::KeyBase64(key));
    v.offlineGraceHours = 2;
    v.offlineCacheHours = cacheHours;
    fake.PutVault(v);
  }

  // The key is wrapped under "正确的密码" with cheap KDF parameters. Grace hours stay at the vault's
  // default, which the success line later reports as 0.
  void PutZk(const std::string& id, const Key& key, int cacheHours = 0) {
    const test::ZkMaterial zk = test::WrapUnderPassword(key, "正确的密码");
    FakeVault v = FakeVault::ZeroKnowledge(id, "零知识", zk.blob, zk.kdfParams);
    v.offlineCacheHours = cacheHours;
    fake.PutVault(v);
  }

  // Clears the lines and makes a fresh KeyAcquisition on every call, so assertions see only this
  // attempt. An empty `base` means the fake's URL. Any other base, such as one with nothing
  // listening, replaces it.
  bool Acquire(const std::string& vaultId, std::string& err, const PromptKekFn& prompt = {},
               std::vector<VaultInfo>* vaults = nullptr, bool dev = false,
               const std::string& base = {}) {
    lines.clear();
    acq = std::make_unique<KeyAcquisition>();
    return AcquireMasterKey(base.empty() ? fake.BaseUrl() : base, vaultId, dev, prompt,
                            [this](const std::string& line) { lines.push_back(line); }, *acq,
                            vaults, err);
  }

  size_t Requests(FakeRoute route) const { return fake.Requests(route).size(); }

  test::TempAppData appData;
  test::FakeVaultService fake;
  std::unique_ptr<KeyAcquisition> acq;
  std::vector<std::string> lines;
};

// With no login, the service is never contacted and the single fresh custody entry is used. The
// result is offline with no API, grace 0 and the entry's 6 cache hours, and the line carries the
// not-logged-in reason.
TEST_F(KeyAcquisitionTest, NotLoggedInTakesTheOnlyFreshCacheEntry) {
  test::CacheCustody("10234", MakeKey(9), 6);
  std::string err;
  ASSERT_TRUE(Acquire("", err)) << err;
  EXPECT_EQ(KeyOf(acq->key), MakeKey(9));
  EXPECT_TRUE(acq->offline);
  EXPECT_EQ(acq->api, nullptr);
  EXPECT_EQ(acq->mountResult.vaultId, "10234");
  EXPECT_EQ(acq->mountResult.wrapMode, "SERVER_CUSTODY");
  EXPECT_EQ(acq->mountResult.algoVer, 2);
  EXPECT_EQ(acq->mountResult.offlineGraceHours, 0);
  EXPECT_EQ(acq->mountResult.offlineCacheHours, 6);
  EXPECT_THAT(lines, ElementsAre(CacheLine("10234", 6, "未登录")));
  EXPECT_TRUE(fake.Requests().empty());
}

// In "two entries, one expired", entry 2 is 7200 seconds old with a 1-hour lifetime, yet it still
// counts, so two entries make the code ask for --vault. "stale entry" is only 1 second past its
// hour. withKey false writes a custody entry without hasMk.
TEST_F(KeyAcquisitionTest, NotLoggedInAndTheCacheFails) {
  const struct {
    const char* what;
    std::function<void()> setup;
    std::string vaultId;
    std::string cacheText;
  } cases[] = {
      {"no entry", [] {}, "", kNoCache},
      {"two entries, one expired",
       [] {
         test::CacheCustody("1", MakeKey(1));
         test::CacheCustody("2", MakeKey(2), 1, 7200);
       },
       "", kSeveralCaches},
      {"no entry for the vault", [] { test::CacheCustody("1", MakeKey(1)); }, "77",
       "保险库 77 在本机没有离线缓存（须先在线挂载一次）"},
      {"stale entry", [] { test::CacheCustody("5", MakeKey(1), 1, 3601); }, "5",
       "离线缓存已过期（有效期 1 小时），请联网挂载续期"},
      {"custody entry without key", [] { test::CacheCustody("6", MakeKey(1), 1, 0, false); },
       "6", "离线缓存缺少密钥材料（数据损坏？），请联网挂载"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh app-data directory for each row keeps entries written by earlier rows out of this
    // one.
    test::TempAppData fresh;
    c.setup();
    std::string err;
    EXPECT_FALSE(Acquire(c.vaultId, err));
    EXPECT_EQ(err, kNotLoggedIn + c.cacheText);
    EXPECT_FALSE(acq->offline);
  }
}

// The empty id works because the fake lists exactly one vault, while a named id skips the listing.
// The key moves into acq->key and the copy in mountResult is zeroed. No Unmount is sent, so each
// iteration leaves a session open, which gives the two sessions counted afterwards.
TEST_F(KeyAcquisitionTest, CustodyVaultMountedOnline) {
  LogIn();
  PutCustody("10234", MakeKey(3));
  for (const std::string id : {"", "10234"}) {  // the only listed vault, or named
    SCOPED_TRACE(id);
    fake.ClearRequests();
    std::string err;
    ASSERT_TRUE(Acquire(id, err, {})) << err;  // no password callback needed
    EXPECT_EQ(KeyOf(acq->key), MakeKey(3));
    EXPECT_EQ(KeyOf(acq->mountResult.masterKey), Key{}) << "the answer's copy is wiped";
    ASSERT_NE(acq->api, nullptr);
    EXPECT_FALSE(acq->offline);
    EXPECT_EQ(acq->mountResult.vaultId, "10234");
    EXPECT_EQ(acq->mountResult.sessionId.size(), 32u);
    EXPECT_THAT(lines, ElementsAre("已从服务端取回密钥（保险库 10234，离线宽限 2 小时）"));
    EXPECT_EQ(Requests(FakeRoute::ListVaults), id.empty() ? 1u : 0u);
    EXPECT_EQ(Requests(FakeRoute::Unmount), 0u) << "the session stays open for the mount";
  }
  EXPECT_EQ(fake.Sessions().size(), 2u);
}

// A service that is slow to answer is told within a few seconds, once per call waited for; a
// quick one is not (the test above).
TEST_F(KeyAcquisitionTest, SlowServiceIsToldWhileItIsWaitedFor) {
  LogIn();
  PutCustody("10234", MakeKey(3));
  fake.SetFault(FakeRoute::Mount, FakeFault::Delay(4500));
  std::string err;
  ASSERT_TRUE(Acquire("10234", err, {})) << err;
  EXPECT_THAT(lines, ElementsAre("⏳ 正在等待服务端响应（最多 45 秒）…",
                                 "已从服务端取回密钥（保险库 10234，离线宽限 2 小时）"));
}

// A lower-case "user_password" is not treated as zero-knowledge. The key is returned as a custody
// key, with no password callback needed.
TEST_F(KeyAcquisitionTest, WrapModeDifferingInCaseIsCustody) {
  LogIn();
  FakeVault v = FakeVault::Custody("8", "x", test::KeyBase64(MakeKey(8)));
  v.wrapMode = "user_password";
  fake.PutVault(v);
  std::string err;
  ASSERT_TRUE(Acquire("8", err)) << err;
  EXPECT_EQ(KeyOf(acq->key), MakeKey(8));
}

// A fresh cache entry exists but is ignored: a logged-in listing that names three vaults fails
// outright. `vaults` starts with one element and ends with three, so the list is replaced rather
// than appended to. No mount is attempted.
TEST_F(KeyAcquisitionTest, ListNamingManyOrNoVaultsAsksForAnId) {
  LogIn();
  test::CacheCustody("1", MakeKey(1));  // a fresh entry is not tried
  for (const std::string id : {"1", "2", "3"}) PutCustody(id, MakeKey(1));
  std::vector<VaultInfo> vaults{VaultInfo{}};
  std::string err;
  EXPECT_FALSE(Acquire("", err, {}, &vaults));
  EXPECT_EQ(err, "存在多个保险库，请指定 --vault <id>");
  ASSERT_EQ(vaults.size(), 3u);
  EXPECT_EQ(vaults[1].vaultId, "2");
  EXPECT_FALSE(acq->offline);
  EXPECT_EQ(Requests(FakeRoute::Mount), 0u);

  // Deleting all three vaults through the real API client empties the listing. `vaults` is then
  // cleared and a different error is returned.
  for (const std::string id : {"1", "2", "3"}) {
    std::string ignored;
    TessarineApi(fake.BaseUrl(), "tok").DeleteVault(id, ignored);
  }
  EXPECT_FALSE(Acquire("", err, {}, &vaults));
  EXPECT_EQ(err, "服务端没有任何保险库，请先创建保险库");
  EXPECT_TRUE(vaults.empty());
}

// A 503, a 401 or a refused connection during listing all fall back to the cache. Without an
// entry, the error joins the listing failure and kNoCache. Once an entry exists, the same call
// succeeds offline.
TEST_F(KeyAcquisitionTest, ListFailureFallsBackToTheCache) {
  LogIn();
  // Starting and then stopping a second fake yields a base URL where nothing listens.
  test::FakeVaultService closed;
  ASSERT_TRUE(closed.Start());
  const std::string refusedBase = closed.BaseUrl();
  closed.Stop();
  const struct {
    const char* what;
    std::optional<FakeFault> fault;
    std::string base;
  } cases[] = {
      {"service down", FakeFault::Answer(503, "busy"), ""},
      {"token rejected", FakeFault::Answer(401, R"({"code":401,"message":"令牌无效"})"), ""},
      {"connection refused", std::nullopt, refusedBase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempAppData fresh;
    LogIn();
    // Faults are cleared on every row, so the refused-connection row does not inherit the 401 set
    // by the previous row.
    fake.ClearFaults();
    if (c.fault) fake.SetFault(FakeRoute::ListVaults, *c.fault);
    std::string err;
    EXPECT_FALSE(Acquire("", err, {}, nullptr, false, c.base));
    EXPECT_THAT(err, StartsWith("查询保险库失败: "));
    EXPECT_THAT(err, HasSubstr("；离线缓存亦不可用: " + kNoCache));
    EXPECT_EQ(acq->api, nullptr);

    test::CacheCustody("10234", MakeKey(4));
    ASSERT_TRUE(Acquire("", err, {}, nullptr, false, c.base)) << err;
    EXPECT_TRUE(acq->offline);
    EXPECT_EQ(acq->api, nullptr);
    EXPECT_EQ(KeyOf(acq->key), MakeKey(4));
  }
  EXPECT_EQ(Requests(FakeRoute::Mount), 0u);
}

// A 403 or 409 on mount is a refusal. The error carries the service's message, the absence of "；"
// shows that no cache reason was appended, and no lines means the fresh entry holding key 4 was
// never used.
TEST_F(KeyAcquisitionTest, MountRefusalsNeverTryTheCache) {
  LogIn();
  PutCustody("10234", MakeKey(3));
  test::CacheCustody("10234", MakeKey(4));
  for (const int status : {403, 409}) {
    SCOPED_TRACE(status);
    fake.SetFault(FakeRoute::Mount,
                  FakeFault::Answer(status, R"({"code":)" + std::to_string(status) +
                                                R"(,"message":"不允许"})"));
    std::string err;
    EXPECT_FALSE(Acquire("10234", err));
    EXPECT_THAT(err, StartsWith("服务端取钥失败: "));
    EXPECT_THAT(err, HasSubstr("不允许"));
    EXPECT_THAT(err, testing::Not(HasSubstr("；")));
    EXPECT_FALSE(acq->offline);
    EXPECT_TRUE(lines.empty());
  }
}

// Because the vault is named, listing is skipped and the refused base fails at the mount itself.
// Both failure kinds end with the vault-specific cache reason, then succeed offline once a 3-hour
// entry exists.
TEST_F(KeyAcquisitionTest, UnreachableMountFallsBackToTheCache) {
  LogIn();
  PutCustody("10234", MakeKey(3));
  test::FakeVaultService closed;
  ASSERT_TRUE(closed.Start());
  const std::string refusedBase = closed.BaseUrl();
  closed.Stop();
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "connection refused" : "503");
    test::TempAppData fresh;
    LogIn();
    fake.SetFault(FakeRoute::Mount, FakeFault::Answer(503, "down"));
    const std::string base = refused ? refusedBase : "";
    std::string err;
    EXPECT_FALSE(Acquire("10234", err, {}, nullptr, false, base));
    EXPECT_THAT(err, StartsWith("服务端取钥失败: "));
    EXPECT_THAT(err, testing::EndsWith(
                         "；离线缓存亦不可用: 保险库 10234 在本机没有离线缓存（须先在线挂载一次）"));

    test::CacheCustody("10234", MakeKey(4), 3);
    ASSERT_TRUE(Acquire("10234", err, {}, nullptr, false, base)) << err;
    EXPECT_TRUE(acq->offline);
    EXPECT_EQ(acq->api, nullptr);
    EXPECT_EQ(KeyOf(acq->key), MakeKey(4));
    EXPECT_THAT(lines, ElementsAre(CacheLine("10234", 3)));
  }
}

// A mount granting 0 hours leaves the older 5-hour entry holding key 4 as it was. Granting 12
// hours writes a new entry.
TEST_F(KeyAcquisitionTest, CacheWrittenOnlyWhenTheServiceGrantsHours) {
  LogIn();
  // 0 hours: an older entry stays as it is.
  test::CacheCustody("10234", MakeKey(4), 5);
  PutCustody("10234", MakeKey(3), 0);
  std::string err;
  ASSERT_TRUE(Acquire("10234", err)) << err;
  // Only the key line appears; there is no cache line.
  EXPECT_EQ(lines.size(), 1u);
  VaultCacheEntry entry;
  ASSERT_TRUE(VaultCacheRead("10234", entry));
  EXPECT_EQ(entry.cacheHours, 5);
  EXPECT_EQ(test::KeyOf(entry.mk), MakeKey(4));

  // 12 hours, custody: the raw key and no blob; the cache line comes before the key line.
  PutCustody("10234", MakeKey(3), 12);
  ASSERT_TRUE(Acquire("10234", err)) << err;
  EXPECT_THAT(lines, ElementsAre("已缓存离线挂载凭据（12 小时内服务端不可达可离线挂载）",
                                 "已从服务端取回密钥（保险库 10234，离线宽限 2 小时）"));
  VaultCacheEntry custody;
  ASSERT_TRUE(VaultCacheRead("10234", custody));
  EXPECT_TRUE(custody.hasMk);
  EXPECT_EQ(test::KeyOf(custody.mk), MakeKey(3));
  EXPECT_TRUE(custody.blob.empty());
  EXPECT_EQ(custody.cacheHours, 12);
  EXPECT_EQ(custody.apiBase, fake.BaseUrl());
  // cachedAt must lie within 5 seconds of now.
  EXPECT_NEAR(static_cast<double>(custody.cachedAt), static_cast<double>(test::NowSeconds()), 5);

  // 12 hours, zero knowledge: the wrapped key and no raw key.
  PutZk("20001", MakeKey(5), 12);
  // `calls` is counted here but never checked.
  int calls = 0;
  ASSERT_TRUE(Acquire("20001", err, test::TypePassword("正确的密码", &calls))) << err;
  VaultCacheEntry zk;
  ASSERT_TRUE(VaultCacheRead("20001", zk));
  EXPECT_FALSE(zk.hasMk);
  EXPECT_EQ(test::KeyOf(zk.mk), Key{});
  EXPECT_EQ(zk.blob, fake.Vault("20001")->keyBlob);
  EXPECT_EQ(zk.kdfParams, fake.Vault("20001")->kdfParams);
  EXPECT_EQ(zk.wrapMode, "USER_PASSWORD");
}

// Every failure releases the session with exactly one Unmount, leaves the session count where it
// was and caches nothing. In every outcome the key blob is zeroed but keeps its length.
TEST_F(KeyAcquisitionTest, ZeroKnowledgePasswordOutcomes) {
  LogIn();
  PutZk("20001", MakeKey(5), 12);
  const struct {
    const char* what;
    PromptKekFn prompt;
    std::string err;  // empty: success
  } cases[] = {
      {"right password", test::TypePassword("正确的密码", nullptr), ""},
      {"wrong password", test::TypePassword("错误的密码", nullptr), "安全密码错误或密钥数据损坏"},
      {"cancelled", [](const KdfParams&, unsigned char(&)[32], std::string&) { return false; },
       "安全密码输入取消"},
      {"callback's message",
       [](const KdfParams&, unsigned char(&)[32], std::string& e) {
         e = "密码过长";
         return false;
       },
       "密码过长"},
      {"no callback", {}, "当前前端不支持安全密码输入（请使用 CLI）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempAppData fresh;
    LogIn();
    fake.ClearRequests();
    const size_t sessionsBefore = fake.Sessions().size();
    int calls = 0;
    // Wraps the row's callback to count calls and check that it receives an empty error and the
    // cheap memory parameter. It stays empty when the row has no callback, so Acquire also sees
    // none.
    PromptKekFn counted;
    if (c.prompt) {
      counted = [&](const KdfParams& p, unsigned char(&kek)[32], std::string& e) {
        ++calls;
        EXPECT_TRUE(e.empty());
        EXPECT_EQ(p.m, kKdfMinMemoryKiB);
        return c.prompt(p, kek, e);
      };
    }
    std::string err;
    const bool ok = Acquire("20001", err, counted);
    EXPECT_EQ(calls, c.prompt ? 1 : 0);
    EXPECT_FALSE(acq->mountResult.keyBlob.empty());
    EXPECT_EQ(acq->mountResult.keyBlob.find_first_not_of('\0'), std::string::npos)
        << "the wrapped key is overwritten, its length kept";
    if (c.err.empty()) {
      ASSERT_TRUE(ok) << err;
      EXPECT_EQ(KeyOf(acq->key), MakeKey(5));
      EXPECT_EQ(Requests(FakeRoute::Unmount), 0u);
      EXPECT_EQ(lines.back(), "零知识模式：已在本地解开密钥（保险库 20001，离线宽限 0 小时）");
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(Requests(FakeRoute::Unmount), 1u) << "the session is released exactly once";
    EXPECT_EQ(fake.Sessions().size(), sessionsBefore) << "no session stays open";
    // Unlike a cache failure, a zero-knowledge failure after an online mount still leaves the API
    // client set.
    EXPECT_NE(acq->api, nullptr);
    VaultCacheEntry entry;
    EXPECT_FALSE(VaultCacheRead("20001", entry)) << "nothing cached after a failure";
  }
}

// The kdfParams name another algorithm, so parsing fails before any prompt, yet the session opened
// by the mount is still released.
TEST_F(KeyAcquisitionTest, ZeroKnowledgeKdfParamsThatDoNotParseReleaseTheSession) {
  LogIn();
  fake.PutVault(FakeVault::ZeroKnowledge("20002", "z", "YmxvYg==", R"({"algo":"scrypt"})"));
  int calls = 0;
  std::string err;
  EXPECT_FALSE(Acquire("20002", err, test::TypePassword("x", &calls)));
  EXPECT_EQ(err, "kdfParams 解析失败");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Requests(FakeRoute::Unmount), 1u);
  EXPECT_TRUE(fake.Sessions().empty());
}

// There is no LogIn here, so every acquisition reads the directly written zero-knowledge entry.
// The right password unwraps the key. A wrong password clears acq->key, and a missing callback
// fails, each with the kNotLoggedIn prefix.
TEST_F(KeyAcquisitionTest, ZeroKnowledgeEntryFromTheCache) {
  const Key key = MakeKey(6);
  const test::ZkMaterial zk = test::WrapUnderPassword(key, "正确的密码");
  VaultCacheEntry entry;
  entry.vaultId = "30003";
  entry.wrapMode = "USER_PASSWORD";
  entry.kdfParams = zk.kdfParams;
  entry.blob = zk.blob;
  entry.cachedAt = test::NowSeconds();
  entry.cacheHours = 4;
  std::string err;
  ASSERT_TRUE(VaultCacheWrite(entry, err)) << err;

  int calls = 0;
  ASSERT_TRUE(Acquire("30003", err, test::TypePassword("正确的密码", &calls))) << err;
  EXPECT_EQ(KeyOf(acq->key), key);
  EXPECT_EQ(acq->mountResult.kdfParams, zk.kdfParams);
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(Acquire("30003", err, test::TypePassword("错误", &calls)));
  EXPECT_EQ(err, kNotLoggedIn + "安全密码错误或缓存数据损坏");
  EXPECT_EQ(KeyOf(acq->key), Key{});
  EXPECT_FALSE(Acquire("30003", err));
  EXPECT_EQ(err, kNotLoggedIn + "当前前端不支持安全密码输入（请使用 CLI）");
}

// The vault id is ignored in development mode. The first call creates the key file, with no raw
// key bytes inside and no .tmp file left behind. The second call reads back the same key. The
// service is never asked.
TEST_F(KeyAcquisitionTest, DevelopmentKeyCreatedOnceAndReused) {
  LogIn();
  std::string err;
  ASSERT_TRUE(Acquire("ignored", err, {}, nullptr, true)) << err;
  const Key first = KeyOf(acq->key);
  EXPECT_NE(first, Key{});
  EXPECT_THAT(lines, ElementsAre("⚠️ 离线开发模式（本机开发密钥，生产禁用）"));
  EXPECT_EQ(acq->api, nullptr);
  EXPECT_FALSE(acq->offline);

  const std::filesystem::path file = test::FsPath(DevKeyPath());
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  std::ifstream in(file, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find(std::string(first.begin(), first.end())), std::string::npos)
      << "the key is kept protected, not as raw bytes";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file left";
  }

  ASSERT_TRUE(Acquire("", err, {}, nullptr, true)) << err;
  EXPECT_EQ(KeyOf(acq->key), first);
  EXPECT_TRUE(fake.Requests().empty()) << "development mode never asks the service";
}

// The 10-byte file cannot be unwrapped. The error names the file's path, the file keeps its exact
// bytes, the key stays zero and no line is reported.
TEST_F(KeyAcquisitionTest, UnreadableDevelopmentKeyIsKeptAndReported) {
  const std::string damaged(10, 'k');  // too short, and not protected
  ASSERT_TRUE(test::WriteFileBytes(DevKeyPath(), damaged));
  std::string err;
  EXPECT_FALSE(Acquire("", err, {}, nullptr, true));
  EXPECT_EQ(err, "开发密钥文件无法解开（文件已损坏，或由另一个用户或另一台电脑保存），已保留原文件未动: " +
                     ToUtf8(DevKeyPath()));
  EXPECT_EQ(KeyOf(acq->key), Key{});
  EXPECT_TRUE(lines.empty());
  std::ifstream in(test::FsPath(DevKeyPath()), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            damaged);
}

}  // namespace
}  // namespace tsn
