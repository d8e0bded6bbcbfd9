// Password key derivation, the KDF parameter text and the wrap of the master key.
#include "core/crypto/KekCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoUtil.h"

namespace tsn {
namespace {

// 16 bytes without the terminator, the length that Params copies into the salt and that the
// comparisons below assume.
constexpr char kSalt[] = "NaCl-and-pepper!";  // 16 printable bytes
// The padded Base64 of kSalt, which the parameter text must carry and which KdfParamsFromJson must
// decode back to kSalt.
constexpr char kSaltB64[] = "TmFDbC1hbmQtcGVwcGVyIQ==";

// Sets only m, t and the salt; any other field keeps what KdfParams gives by default.
KdfParams Params(uint32_t m, uint32_t t) {
  KdfParams p;
  p.m = m;
  p.t = t;
  std::memcpy(p.salt, kSalt, sizeof p.salt);
  return p;
}

// Passes the password's bytes with their length, so the text is not read as a C string.
bool Derive(const std::string& password, const KdfParams& p, uint8_t (&kek)[32],
            std::string& err) {
  return DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(), p, kek,
                   err);
}

std::string Hex(const uint8_t (&key)[32]) { return HexEncode(key, sizeof key); }

// Expected keys computed with the reference Argon2 command-line program:
//   printf '%s' PASSWORD | argon2 NaCl-and-pepper! -id -v 13 -t T -k M -p 1 -l 32 -r
TEST(KekCryptoTest, DeriveKekMatchesReferenceArgon2id) {
  struct Case {
    std::string password;
    uint32_t m, t;
    const char* hex;
  };
  const Case cases[] = {
      {"\xe5\xae\x89\xe5\x85\xa8\xe5\xaf\x86\xe7\xa0\x81 pass", 65536, 3,
       "113215bb10eed8d3c2e24e5f4275da870701d46195ed050458c05730d4ccbaef"},
      {"x", 64, 1, "c102d4a0559a906f5020c9f84d28346a66e9808921d0fbdea2fe8567f44dc512"},
  };
  for (const Case& c : cases) {
    uint8_t kek[32] = {};
    // err is preset so that a success which writes a message anyway would show up.
    std::string err = "unchanged";
    ASSERT_TRUE(Derive(c.password, Params(c.m, c.t), kek, err)) << err;
    EXPECT_EQ(Hex(kek), c.hex);
    EXPECT_EQ(err, "unchanged");
  }
}

TEST(KekCryptoTest, DeriveKekChecksInOrderAndLeavesKekOnFailure) {
  struct Case {
    std::string password;
    uint32_t m, t;
    const char* err;  // nullptr: the checks pass
  };
  // An empty password gets its own message even with m and t out of range, so it is checked before
  // the bounds. The other rows pin m at 63/64 and 1048577, and t at 0/1 and 10/11.
  const Case cases[] = {
      {"", 65536, 3, "安全密码不能为空"},
      {"", 63, 0, "安全密码不能为空"},
      {"pw", 63, 1, "KDF 参数越界"},
      {"pw", 1048577, 1, "KDF 参数越界"},
      {"pw", 64, 0, "KDF 参数越界"},
      {"pw", 64, 11, "KDF 参数越界"},
      {"pw", 64, 1, nullptr},
      {"pw", 64, 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.t));
    uint8_t kek[32];
    // The 0xee fill shows whether a failed derivation wrote anything into kek.
    std::memset(kek, 0xee, sizeof kek);
    std::string err = "old";
    const bool ok = Derive(c.password, Params(c.m, c.t), kek, err);
    if (c.err == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(err, "old");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.err);
      EXPECT_TRUE(std::all_of(kek, kek + 32, [](uint8_t b) { return b == 0xee; }));
    }
  }
}

TEST(KekCryptoTest, FreshParamsAndExactJsonText) {
  const KdfParams a = NewKdfParams();
  const KdfParams b = NewKdfParams();
  EXPECT_EQ(a.m, 65536u);
  EXPECT_EQ(a.t, 3u);
  EXPECT_NE(std::memcmp(a.salt, b.salt, sizeof a.salt), 0);
  // Two fresh parameter sets must differ in salt. With m 65536 and t 3 the text is 81 characters,
  // the same length as the exact string below: members in alphabetical order, no spaces, p written
  // as 1.
  EXPECT_EQ(KdfParamsToJson(a).size(), 81u);

  const std::string text = KdfParamsToJson(Params(65536, 3));
  EXPECT_EQ(text, std::string(R"({"algo":"argon2id","m":65536,"p":1,"salt":")") + kSaltB64 +
                      R"(","t":3,"v":1})");
  KdfParams back;
  ASSERT_TRUE(KdfParamsFromJson(text, back));
  EXPECT_EQ(back.m, 65536u);
  EXPECT_EQ(back.t, 3u);
  EXPECT_EQ(std::memcmp(back.salt, kSalt, 16), 0);
  EXPECT_EQ(KdfParamsToJson(Params(1048576, 10)),
            std::string(R"({"algo":"argon2id","m":1048576,"p":1,"salt":")") + kSaltB64 +
                R"(","t":10,"v":1})");
}

// Builds a parameter text from the members given; `member` replaces or adds one member.
std::string JsonWith(const std::string& member) {
  return std::string(R"({"algo":"argon2id","m":4096,"salt":")") + kSaltB64 +
         R"(","t":2,"v":1,)" + member + "}";
}

TEST(KekCryptoTest, FromJsonAcceptsAndRejects) {
  const std::string salt = kSaltB64;
  struct Case {
    std::string text;
    bool ok;
    uint32_t m, t;  // expected when accepted
  };
  // Beyond the malformed texts, most rejected rows change one member of an accepted text, so each
  // pins one rule: a required member missing, a wrong type, a fraction or exponent in m or t, a
  // value one past a bound, an integer past 32 or 64 bits (2^32 + 4096 would read as 4096 if cut
  // to 32 bits), or a salt of the wrong length or alphabet.
  const Case cases[] = {
      // Accepted: any member order, white space, extra members, "p" ignored.
      {R"( { "v" : 1 , "t" : 2 , "salt" : ")" + salt + R"(" , "m" : 4096 , "algo" : "argon2id" } )",
       true, 4096, 2},
      {JsonWith(R"("p":8,"extra":[1,{"a":null}])"), true, 4096, 2},
      {JsonWith(R"("m":64,"t":1)"), true, 64, 1},
      {JsonWith(R"("m":1048576,"t":10)"), true, 1048576, 10},
      // The version is read as a number's integer part; true counts as 1.
      {JsonWith(R"("v":1.5)"), true, 4096, 2},
      {JsonWith(R"("v":true)"), true, 4096, 2},
      // Rejected.
      {"", false, 0, 0},
      {"{", false, 0, 0},
      {"[1,2]", false, 0, 0},
      {"\"text\"", false, 0, 0},
      {R"({"algo":"argon2id","m":4096,"salt":")" + salt + R"(","t":2})", false, 0, 0},
      {JsonWith(R"("v":2)"), false, 0, 0},
      {JsonWith(R"("v":"1")"), false, 0, 0},
      {JsonWith(R"("v":null)"), false, 0, 0},
      {JsonWith(R"("v":false)"), false, 0, 0},
      {JsonWith(R"("v":0.99)"), false, 0, 0},
      {JsonWith(R"("v":1e300)"), false, 0, 0},
      {JsonWith(R"("v":-1e300)"), false, 0, 0},
      {JsonWith(R"("v":18446744073709551617)"), false, 0, 0},
      {JsonWith(R"("v":18446744073709551615)"), false, 0, 0},
      {JsonWith(R"("v":-1)"), false, 0, 0},
      {JsonWith(R"("algo":"argon2i")"), false, 0, 0},
      {JsonWith(R"("algo":1)"), false, 0, 0},
      {R"({"v":1,"algo":"argon2id","m":4096,"salt":")" + salt + R"("})", false, 0, 0},
      {JsonWith(R"("m":65536.0)"), false, 0, 0},
      {JsonWith(R"("m":"65536")"), false, 0, 0},
      {JsonWith(R"("m":0)"), false, 0, 0},
      {JsonWith(R"("m":63)"), false, 0, 0},
      {JsonWith(R"("m":1048577)"), false, 0, 0},
      {JsonWith(R"("m":1e300)"), false, 0, 0},
      {JsonWith(R"("m":1.5)"), false, 0, 0},
      {JsonWith(R"("m":true)"), false, 0, 0},
      {JsonWith(R"("m":18446744073709551615)"), false, 0, 0},
      {JsonWith(R"("m":4294971392)"), false, 0, 0},  // 2^32 + 4096
      {JsonWith(R"("m":-1)"), false, 0, 0},
      {JsonWith(R"("t":0)"), false, 0, 0},
      {JsonWith(R"("t":11)"), false, 0, 0},
      {JsonWith(R"("t":2.0)"), false, 0, 0},
      {JsonWith(R"("t":-9223372036854775808)"), false, 0, 0},
      {JsonWith(R"("salt":"TmFDbC1hbmQtcGVwcGVy")"), false, 0, 0},      // 15 bytes
      {JsonWith(R"("salt":"TmFDbC1hbmQtcGVwcGVyISE=")"), false, 0, 0},  // 17 bytes
      {JsonWith(R"("salt":"-_-_-_-_-_-_-_-_-_-_-w==")"), false, 0, 0},  // URL alphabet
      {JsonWith(R"("salt":"TmFDbC1hbmQt cGVwcGVyIQ==")"), false, 0, 0},
      {JsonWith(R"("salt":null)"), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // out starts with values no row expects, so an accepted row must overwrite m, t and the salt,
    // and a rejected row must leave all three as they were.
    KdfParams out = Params(777, 7);
    out.salt[0] = 0x99;
    const bool ok = KdfParamsFromJson(c.text, out);
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(out.m, c.m);
      EXPECT_EQ(out.t, c.t);
      EXPECT_EQ(std::memcmp(out.salt, kSalt, 16), 0);
    } else {
      EXPECT_EQ(out.m, 777u);
      EXPECT_EQ(out.t, 7u);
      EXPECT_EQ(out.salt[0], 0x99);
    }
  }
}

// Fixture with a fixed master key and KEK, whose associated data is the exact parameter text for m
// 65536 and t 3.
class WrapTest : public ::testing::Test {
 protected:
  WrapTest() {
    for (int i = 0; i < 32; ++i) {
      master_[i] = static_cast<uint8_t>(i * 7);
      kek_[i] = static_cast<uint8_t>(0x40 + i);
    }
  }
  // Fills out with 0xcc first, so the tests can see that a failed unwrap zeroes it rather than
  // leaving it untouched.
  bool Unwrap(const std::string& text, const std::string& aad, uint8_t (&out)[32]) {
    std::memset(out, 0xcc, sizeof out);
    return UnwrapMasterKey(text, kek_, aad, out);
  }
  static bool AllZero(const uint8_t (&key)[32]) {
    return std::all_of(key, key + 32, [](uint8_t b) { return b == 0; });
  }

  uint8_t master_[32];
  uint8_t kek_[32];
  const std::string aad_ = KdfParamsToJson(Params(65536, 3));
};

TEST_F(WrapTest, WrapIsFreshEachTimeAndUnwraps) {
  const std::string a = WrapMasterKey(master_, kek_, aad_);
  const std::string b = WrapMasterKey(master_, kek_, aad_);
  // 80 characters encode 60 bytes, a multiple of 3, so no '=' padding arises.
  EXPECT_EQ(a.size(), 80u);
  EXPECT_EQ(a.find('='), std::string::npos);
  // Two wraps of the same key must differ, so each wrap draws new random bytes.
  EXPECT_NE(a, b);
  for (const std::string* text : {&a, &b}) {
    uint8_t out[32];
    ASSERT_TRUE(Unwrap(*text, aad_, out));
    EXPECT_EQ(std::memcmp(out, master_, 32), 0);
  }
  // No associated data at all is a valid, different binding.
  const std::string bare = WrapMasterKey(master_, kek_, "");
  uint8_t out[32];
  EXPECT_TRUE(Unwrap(bare, "", out));
  EXPECT_FALSE(Unwrap(bare, aad_, out));
}

TEST_F(WrapTest, UnwrapFailsOnAnyDifferenceAndLeavesZeros) {
  const std::string text = WrapMasterKey(master_, kek_, aad_);
  // The associated data is compared byte for byte: the same members in another order, one added
  // space, a changed last character, and empty data must all fail.
  std::string reordered = R"({"m":65536,"algo":"argon2id","p":1,"salt":")" +
                          std::string(kSaltB64) + R"(","t":3,"v":1})";
  std::string spaced = aad_;
  spaced.insert(1, " ");
  std::string oneByte = aad_;
  oneByte.back() = ' ';
  for (const std::string& aad : {reordered, spaced, oneByte, std::string()}) {
    uint8_t out[32];
    EXPECT_FALSE(Unwrap(text, aad, out)) << aad;
    EXPECT_TRUE(AllZero(out));
  }

  // Text cut to 76 characters, four extra valid characters, a trailing newline, and empty text
  // must all fail.
  std::vector<std::string> texts = {text.substr(0, 76), text + "AAAA", text + "\n", ""};
  for (size_t pos : {2u, 30u, 70u}) {  // nonce, ciphertext, tag
    std::string damaged = text;
    // Swapping one character between 'A' and 'B' changes the six bits it stands for, reaching
    // decoded bytes 1, 22 and 52.
    damaged[pos] = damaged[pos] == 'A' ? 'B' : 'A';
    texts.push_back(damaged);
  }
  for (const std::string& bad : texts) {
    uint8_t out[32];
    EXPECT_FALSE(Unwrap(bad, aad_, out)) << bad;
    EXPECT_TRUE(AllZero(out));
  }

  uint8_t otherKek[32];
  std::memcpy(otherKek, kek_, 32);
  // A KEK one bit off must fail and zero the output.
  otherKek[31] ^= 1;
  uint8_t out[32];
  EXPECT_FALSE(UnwrapMasterKey(text, otherKek, aad_, out));
  EXPECT_TRUE(AllZero(out));
}

// Four threads derive from the same inputs at once, each keeping its own result slot. After
// joining, every slot must match the single-threaded key; a failed derivation leaves its slot
// empty and so also fails the check.
TEST(KekCryptoConcurrencyTest, ParallelDerivationsAgree) {
  const KdfParams p = Params(256, 1);
  uint8_t expected[32];
  std::string err;
  ASSERT_TRUE(Derive("shared", p, expected, err));
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      uint8_t kek[32] = {};
      std::string e;
      if (Derive("shared", p, kek, e)) results[i] = Hex(kek);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& r : results) EXPECT_EQ(r, Hex(expected));
}

}  // namespace
}  // namespace tsn
