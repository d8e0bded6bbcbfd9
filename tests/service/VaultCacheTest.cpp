/*
 * Checks the per-vault offline cache: entries are written with VaultCacheWrite, read back with
 * VaultCacheRead, listed, deleted and judged fresh. Tests that touch the disk work inside a
 * test::TempAppData, so AppDataDir and the vaultcache folder beneath it point to a temporary
 * place. WriteRawEntry skips VaultCacheWrite and protects hand-written JSON itself, so
 * ReadFailures can feed the reader malformed or mismatched records. The move and Freshness tests
 * need no folder. Freshness drives the window through TESSARINE_OFFLINE_CACHE_SECONDS, which
 * ScopedEnv sets for each case.
 */
#include "service/VaultCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/ReadOnlyFile.h"
#include "platform/UserDataProtection.h"
#include "platform/WinError.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;
using test::FsPath;

// A SERVER_CUSTODY entry with a key where mk[i] = i + 1, so mk[0] is 1 and mk[31] is 32, the
// values the move test checks; blob, kdfParams and vaultName stay empty.
VaultCacheEntry CustodyEntry(const std::string& id) {
  VaultCacheEntry e;
  e.vaultId = id;
  e.wrapMode = "SERVER_CUSTODY";
  e.apiBase = "https://service.example";
  e.algoVer = 2;
  e.cachedAt = 1700000000;
  e.cacheHours = 24;
  for (size_t i = 0; i < e.mk.size(); ++i) e.mk[i] = static_cast<uint8_t>(i + 1);
  e.hasMk = true;
  return e;
}

// ASSERT_TRUE inside a void helper returns only from the helper, so a failed write is reported
// with its error text while the calling test carries on.
void Write(const VaultCacheEntry& e) {
  std::string err;
  ASSERT_TRUE(VaultCacheWrite(e, err)) << err;
}

// Protects `json` as an entry file would be and stores it as the entry file of `id`.
void WriteRawEntry(const std::string& id, const std::string& text) {
  std::vector<uint8_t> blob;
  uint32_t winErr = 0;
  // Uses the same purpose string as the cache: the good record below reads back, which shows the
  // blob is what VaultCacheRead can unprotect.
  ASSERT_TRUE(sys::ProtectForUser(text.data(), text.size(), u"Tessarine.vaultcache.v1", blob,
                                  winErr));
  // Created here because ReadFailures calls this before any VaultCacheWrite has made the folder.
  fs::create_directories(FsPath(VaultCacheDir()));
  ASSERT_TRUE(test::WriteFileBytes(VaultCachePath(id), std::string(blob.begin(), blob.end())));
}

// Only the success flag matters; the decoded entry is thrown away.
bool Readable(const std::string& id) {
  VaultCacheEntry e;
  return VaultCacheRead(id, e);
}

TEST(VaultCache, RoundTripOfEveryField) {
  test::TempAppData appData;
  VaultCacheEntry custody = CustodyEntry("10234");
  Write(custody);
  VaultCacheEntry zk;
  zk.vaultId = "20001";
  zk.wrapMode = "USER_PASSWORD";
  zk.kdfParams = R"({"m":65536,"salt":"c2FsdA==","t":3})";
  zk.apiBase = "http://127.0.0.1:9000";
  // A USER_PASSWORD entry without a key, with a negative algoVer and cachedAt and cacheHours at
  // their type limits, checks that each number survives the round trip unchanged.
  zk.algoVer = -7;
  zk.cachedAt = std::numeric_limits<int64_t>::max();
  zk.cacheHours = std::numeric_limits<int32_t>::min();
  zk.blob = "d3JhcHBlZA==";
  Write(zk);

  VaultCacheEntry got;
  ASSERT_TRUE(VaultCacheRead("10234", got));
  EXPECT_EQ(got.vaultId, "10234");
  // Fields that were never set come back empty for the custody entry: vaultName, kdfParams and
  // blob.
  EXPECT_EQ(got.vaultName, "");
  EXPECT_EQ(got.wrapMode, "SERVER_CUSTODY");
  EXPECT_EQ(got.kdfParams, "");
  EXPECT_EQ(got.apiBase, "https://service.example");
  EXPECT_EQ(got.algoVer, 2);
  EXPECT_EQ(got.cachedAt, 1700000000);
  EXPECT_EQ(got.cacheHours, 24);
  EXPECT_TRUE(got.hasMk);
  // All 32 key bytes, 1 through 32, must match.
  EXPECT_EQ(std::memcmp(got.mk.data(), custody.mk.data(), 32), 0);
  EXPECT_EQ(got.blob, "");

  VaultCacheEntry gotZk;
  ASSERT_TRUE(VaultCacheRead("20001", gotZk));
  EXPECT_EQ(gotZk.wrapMode, "USER_PASSWORD");
  EXPECT_EQ(gotZk.kdfParams, zk.kdfParams);
  EXPECT_EQ(gotZk.apiBase, zk.apiBase);
  EXPECT_EQ(gotZk.algoVer, -7);
  EXPECT_EQ(gotZk.cachedAt, zk.cachedAt);
  EXPECT_EQ(gotZk.cacheHours, zk.cacheHours);
  // hasMk stays false because no key was set on the entry that was written.
  EXPECT_FALSE(gotZk.hasMk);
  EXPECT_EQ(gotZk.blob, zk.blob);

  // A successful write leaves no .tmp file beside the entry.
  EXPECT_FALSE(fs::exists(FsPath(VaultCachePath("10234") + u".tmp")));
  custody.algoVer = 3;
  Write(custody);  // replaces the entry
  ASSERT_TRUE(VaultCacheRead("10234", got));
  EXPECT_EQ(got.algoVer, 3);

  // Deleting one entry leaves the others in place. Deleting a missing entry, whether it is deleted
  // again or was never there, has no visible effect.
  VaultCacheDelete("10234");
  EXPECT_FALSE(Readable("10234"));
  VaultCacheDelete("10234");  // nothing there: nothing happens
  VaultCacheDelete("999");
  EXPECT_TRUE(Readable("20001"));
}

TEST(VaultCache, FileNamesFromIdentifiers) {
  test::TempAppData appData;
  // An empty identifier never reads back; nor does invalid UTF-8, which the JSON text replaces.
  struct Case { std::string id; std::u16string file; bool readable; };
  // Each character other than an ASCII digit becomes one underscore per UTF-16 unit. "../x/9"
  // loses five characters and becomes "_____9". The character outside the BMP takes two units and
  // gives "__5".
  const Case cases[] = {{"10234", u"10234.bin", true},
                        {"v-7", u"__7.bin", true},
                        {"", u".bin", false},
                        {"a1", u"_1.bin", true},
                        {"../x/9", u"_____9.bin", true},
                        {"\xF0\x9F\x98\x80" "5", u"__5.bin", true},  // outside the BMP
                        {"\xFF" "5", u"_5.bin", false}};
  for (const auto& c : cases) {
    // The path follows from the identifier alone, before anything is written.
    EXPECT_EQ(VaultCachePath(c.id), sys::JoinPath(VaultCacheDir(), c.file)) << c.id;
    Write(CustodyEntry(c.id));
    EXPECT_TRUE(fs::is_regular_file(FsPath(sys::JoinPath(VaultCacheDir(), c.file)))) << c.id;
    // The empty identifier and the invalid UTF-8 one still create a file, but neither reads back.
    EXPECT_EQ(Readable(c.id), c.readable) << c.id;
  }
  EXPECT_EQ(VaultCacheDir(), sys::JoinPath(AppDataDir(), u"vaultcache"));
  // After the loop, _1.bin holds a1's entry. Reading b1 finds that file, but the stored identifier
  // differs, so the read fails.
  EXPECT_FALSE(Readable("b1")) << "b1 shares a1's file name but not its identifier";
}

TEST(VaultCache, ListingSkipsWhatItShould) {
  test::TempAppData appData;
  // Writes 10234.bin, 77.bin, .bin, _1.bin and 12_3.bin.
  for (const char* id : {"10234", "77", "", "a1", "12_3"}) Write(CustodyEntry(id));
  const auto dir = FsPath(VaultCacheDir());
  // Decoys: a folder named like an entry, an unprotected file, a copy whose content names another
  // identifier, and an entry under another extension.
  fs::create_directory(dir / "555.bin");
  std::ofstream(dir / "666.bin") << "garbage";
  fs::copy_file(dir / "10234.bin", dir / "888.bin");  // holds identifier 10234
  fs::copy_file(dir / "77.bin", dir / "77.txt");
  std::vector<std::string> ids;
  for (const auto& e : VaultCacheList()) ids.push_back(e.vaultId);
  std::sort(ids.begin(), ids.end());
  // Only entries whose file name matches their stored identifier are listed. The empty identifier,
  // a1 in _1.bin and the copy 888.bin are left out, so 10234 appears once.
  EXPECT_EQ(ids, (std::vector<std::string>{"10234", "12_3", "77"}));
}

TEST(VaultCache, ReadFailures) {
  test::TempAppData appData;
  // A complete record with every field; each case below overwrites it.
  const std::string good =
      R"({"algoVer":1,"apiBase":"","cacheHours":1,"cachedAt":5,"kdfParams":"","v":1,"vaultId":"1","vaultName":"","wrapMode":"SERVER_CUSTODY"})";
  WriteRawEntry("1", good);
  EXPECT_TRUE(Readable("1"));
  const std::string key32 = Base64Encode(std::string(32, 'k').data(), 32);
  struct Case { const char* what; std::string json; bool readable; };
  // Required are v equal to the number 1 and a non-empty vaultId equal to the requested one; any
  // other field may be absent. A field that is present must have the right type and range. mk must
  // decode to exactly 32 bytes, an empty mk counts as no key, and a fractional number is accepted.
  const Case cases[] = {
      {"v 2", R"({"v":2,"vaultId":"1"})", false},
      {"v absent", R"({"vaultId":"1"})", false},
      {"v as text", R"({"v":"1","vaultId":"1"})", false},
      {"v only", R"({"v":1,"vaultId":"1"})", true},
      {"vaultId empty", R"({"v":1,"vaultId":""})", false},
      {"vaultId absent", R"({"v":1})", false},
      {"vaultId of another vault", R"({"v":1,"vaultId":"2"})", false},
      {"not an object", R"([1])", false},
      {"not JSON", "{", false},
      {"mk of 31 bytes",
       R"({"v":1,"vaultId":"1","mk":")" + Base64Encode(std::string(31, 'k').data(), 31) + "\"}",
       false},
      {"mk of 33 bytes",
       R"({"v":1,"vaultId":"1","mk":")" + Base64Encode(std::string(33, 'k').data(), 33) + "\"}",
       false},
      {"mk not Base64", R"({"v":1,"vaultId":"1","mk":"***"})", false},
      {"mk of 32 bytes", R"({"v":1,"vaultId":"1","mk":")" + key32 + "\"}", true},
      {"mk empty", R"({"v":1,"vaultId":"1","mk":""})", true},
      {"algoVer as text", R"({"v":1,"vaultId":"1","algoVer":"2"})", false},
      {"cachedAt as text", R"({"v":1,"vaultId":"1","cachedAt":"2"})", false},
      {"cacheHours true", R"({"v":1,"vaultId":"1","cacheHours":true})", false},
      {"cacheHours beyond 32 bits", R"({"v":1,"vaultId":"1","cacheHours":4294967296})", false},
      {"algoVer 1e300", R"({"v":1,"vaultId":"1","algoVer":1e300})", false},
      {"cachedAt fraction", R"({"v":1,"vaultId":"1","cachedAt":12.9})", true},
  };
  for (const auto& c : cases) {
    WriteRawEntry("1", c.json);
    EXPECT_EQ(Readable("1"), c.readable) << c.what;
  }
  // A cachedAt of -12.9 is cut toward zero to -12, and a 32-byte key sets hasMk.
  WriteRawEntry("1", R"({"v":1,"vaultId":"1","cachedAt":-12.9,"mk":")" + key32 + "\"}");
  VaultCacheEntry e;
  ASSERT_TRUE(VaultCacheRead("1", e));
  EXPECT_EQ(e.cachedAt, -12);
  EXPECT_TRUE(e.hasMk);

  const std::u16string path = VaultCachePath("1");
  // The raw file is replaced without protection. An empty file, 1 MiB of one byte and plain text
  // are all refused, as is an identifier with no file.
  ASSERT_TRUE(test::WriteFileBytes(path, ""));
  EXPECT_FALSE(Readable("1")) << "empty file";
  ASSERT_TRUE(test::WriteFileBytes(path, std::string(1024 * 1024, 'x')));
  EXPECT_FALSE(Readable("1")) << "1 MiB file";
  ASSERT_TRUE(test::WriteFileBytes(path, "not protected at all"));
  EXPECT_FALSE(Readable("1")) << "garbage";
  EXPECT_FALSE(Readable("3")) << "missing file";
}

TEST(VaultCache, WriteFailures) {
  {
    test::TempAppData appData;
    // A file where the cache folder belongs: the folder "exists", the temporary file cannot be
    // made inside it.
    ASSERT_TRUE(test::WriteFileBytes(sys::JoinPath(AppDataDir(), u"vaultcache"), "x"));
    std::string err;
    EXPECT_FALSE(VaultCacheWrite(CustodyEntry("1"), err));
    // rfind with position 0 only checks that err starts with the prefix.
    EXPECT_EQ(err.rfind("缓存写入失败: ", 0), 0u) << err;
  }
  {
    test::TempAppData appData;
    // A folder in the entry file's place: the move fails, the temporary file is removed.
    fs::create_directories(FsPath(VaultCachePath("1")) / "sub");
    std::string err;
    EXPECT_FALSE(VaultCacheWrite(CustodyEntry("1"), err));
    EXPECT_EQ(err.rfind("缓存落盘失败: ", 0), 0u) << err;
    // The failed move leaves no .tmp behind and leaves the blocking folder and its content
    // untouched.
    EXPECT_FALSE(fs::exists(FsPath(VaultCachePath("1") + u".tmp")));
    EXPECT_TRUE(fs::is_directory(FsPath(VaultCachePath("1")) / "sub"));
  }
  // No application-data folder can be named: nothing is written anywhere else.
  test::ScopedEnv noFolder(test::kAppDataRootVariable, std::nullopt);
  test::ScopedEnv noHome("HOME", "relative/only");
  std::string err;
  EXPECT_FALSE(VaultCacheWrite(CustodyEntry("1"), err));
  EXPECT_EQ(err, "创建缓存目录失败: " + sys::WinErrorText(3));
  EXPECT_FALSE(Readable("1"));
  EXPECT_TRUE(VaultCacheList().empty());
}

TEST(VaultCache, MoveCopiesTheKeyAndWipesTheSource) {
  // Moving the entry copies the key bytes into the new object's own buffer and zeroes the source's
  // copy. Other fields, such as vaultId, move as usual.
  VaultCacheEntry a = CustodyEntry("1");
  const uint8_t* aKey = a.mk.data();
  VaultCacheEntry b(std::move(a));
  EXPECT_NE(b.mk.data(), aKey) << "the key buffer changed owner";
  EXPECT_EQ(b.mk[0], 1);
  EXPECT_EQ(b.mk[31], 32);
  EXPECT_TRUE(b.hasMk);
  EXPECT_EQ(b.vaultId, "1");
  EXPECT_EQ(a.mk.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(a.mk[i], 0) << i;
  EXPECT_TRUE(a.hasMk) << "the source keeps its flag";
  VaultCacheEntry c;
  c = std::move(b);
  EXPECT_EQ(c.mk[5], 6);
  EXPECT_EQ(b.mk[5], 0);
  auto& self = c;
  // Self-move assignment must keep the key instead of wiping it.
  c = std::move(self);
  EXPECT_EQ(c.mk[5], 6);
}

TEST(VaultCache, Freshness) {
  // Cases are set relative to now, so they hold whatever the clock says.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    std::optional<std::string> seconds;
    int32_t hours;
    int64_t cachedAt;
    bool fresh;
  };
  // Expected rules: a positive TESSARINE_OFFLINE_CACHE_SECONDS value replaces the cacheHours
  // window. "0" or text with no number gives no window. An empty or negative value, or one of 32
  // characters or more, falls back to the hours. Leading spaces and a sign are read and trailing
  // text is ignored. For example, "600" is fresh when cachedAt is 300 s back and stale when it is
  // 660 s back.
  const Case cases[] = {
      {"unset, 24 h, an hour ago", std::nullopt, 24, now - 3600, true},
      {"unset, 1 h, just over an hour ago", std::nullopt, 1, now - 3601, false},
      {"unset, 0 h", std::nullopt, 0, now - 10, false},
      {"unset, negative hours", std::nullopt, -1, now - 10, false},
      {"0", "0", 24, now - 10, false},
      {"abc", "abc", 24, now - 10, false},
      {"empty", "", 24, now - 3600, true},
      {"-5 keeps the hours", "-5", 24, now - 3600, true},
      {"-5 with 0 h", "-5", 0, now - 10, false},
      {"600, five minutes ago", "600", 0, now - 300, true},
      {"600, eleven minutes ago", "600", 24, now - 660, false},
      {"  +600x", "  +600x", 0, now - 300, true},
      {"32 characters ignored", std::string(29, ' ') + "600", 0, now - 300, false},
      {"31 characters used", std::string(28, ' ') + "600", 0, now - 300, true},
      {"cachedAt 0", std::nullopt, 24, 0, false},
      {"cachedAt negative", "600", 24, -1, false},
      {"cachedAt in the future", std::nullopt, 1, now + 100000, true},
      {"no wrap at the top", "99999999999999999999", 0, kMax - 5, true},
      {"huge window", "9223372036854775807", 0, now - 1000000, true},
  };
  for (const auto& c : cases) {
    // ScopedEnv restores the variable after each case; nullopt means unset.
    test::ScopedEnv env("TESSARINE_OFFLINE_CACHE_SECONDS", c.seconds);
    VaultCacheEntry e;
    e.cacheHours = c.hours;
    e.cachedAt = c.cachedAt;
    // A cachedAt of 0 or below is never fresh, while one in the future is. A huge window, or
    // cachedAt near the int64 top, must not wrap around.
    EXPECT_EQ(VaultCacheFresh(e), c.fresh) << c.what;
  }
}

}  // namespace
}  // namespace tsn
