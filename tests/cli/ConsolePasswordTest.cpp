/*
 * Tests how the key-encryption key is obtained from a password: first from the environment
 * variable, then from a hidden prompt, with length limits, failures and the new-password flow.
 * TypedLines installs a scripted key source through SetHiddenInputSource and captures stdout, so
 * each test can check how many hidden lines were opened and which prompts were printed. KekFor
 * derives the expected key with DeriveKek from the same parameters, and AsText compares it byte
 * for byte.
 */
#include "cli/ConsolePassword.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "cli/HiddenLine.h"
#include "core/crypto/KekCrypto.h"
#include "platform/Utf.h"
#include "tests/support/ScopedEnv.h"

namespace tsn {
namespace {

// ConsolePromptKek reads this variable before it prompts; the last test shows that
// PromptNewPasswordKek ignores it.
constexpr char kPasswordVariable[] = "TESSARINE_ZK_PASSWORD";

// Each hidden line read takes the next of `lines` (keys as typed, Enter included).
class TypedLines {
 public:
  // Each time the factory is called it counts an open and hands out the next scripted line; once
  // the deque is empty it hands out an empty source, which ends input at once. Capture starts
  // here, so every prompt the test causes is recorded.
  explicit TypedLines(std::deque<std::u16string> lines) : lines_(std::move(lines)) {
    SetHiddenInputSource([this] {
      ++opened_;
      std::u16string keys = lines_.empty() ? u"" : lines_.front();
      if (!lines_.empty()) lines_.pop_front();
      return std::make_unique<Source>(std::move(keys));
    });
    testing::internal::CaptureStdout();
  }
  // Printed ends the capture before the source is reset, so a test that never called Printed still
  // releases the stdout capture.
  ~TypedLines() {
    Printed();
    SetHiddenInputSource(nullptr);
  }

  int opened() const { return opened_; }
  // What was printed (prompts and line breaks); ends the capture.
  const std::string& Printed() {
    // The captured text can be taken only once per capture, so later calls return the cached copy.
    if (!captured_) {
      printed_ = testing::internal::GetCapturedStdout();
      captured_ = true;
    }
    return printed_;
  }

 private:
  class Source final : public sys::KeySource {
   public:
    explicit Source(std::u16string keys) : keys_(std::move(keys)) {}
    std::optional<char16_t> NextKey() override {
      if (pos_ >= keys_.size()) return std::nullopt;
      return keys_[pos_++];
    }

   private:
    std::u16string keys_;
    size_t pos_ = 0;
  };

  std::deque<std::u16string> lines_;
  int opened_ = 0;
  bool captured_ = false;
  std::string printed_;
};

// m=64 and t=1 keep derivation fast, and the fixed salt 0..15 lets KekFor reproduce the key. The
// Failures test shows that m=32 is refused.
KdfParams CheapParams() {
  KdfParams p;
  p.m = 64;
  p.t = 1;
  for (int i = 0; i < 16; ++i) p.salt[i] = static_cast<uint8_t>(i);
  return p;
}

// EXPECT_TRUE records a failed derivation but the bytes are still returned, so the comparison that
// follows fails too.
std::string KekFor(const std::string& password, const KdfParams& params) {
  uint8_t kek[32];
  std::string err;
  EXPECT_TRUE(DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                        params, kek, err));
  return std::string(reinterpret_cast<char*>(kek), sizeof kek);
}

std::string AsText(const unsigned char (&kek)[32]) {
  return std::string(reinterpret_cast<const char*>(kek), 32);
}

TEST(ConsolePromptKek, EnvironmentVariableOfUpTo255CharactersIsUsedWithoutPrompt) {
  const std::string password(254, 'p');
  const std::string value = password + "密";  // 255 characters, 257 bytes
  test::ScopedEnv env(kPasswordVariable, value);
  TypedLines typed({});
  unsigned char kek[32] = {};
  std::string err = "stale";
  // The key comes from the variable alone: no hidden line is opened and nothing is printed.
  EXPECT_TRUE(ConsolePromptKek(CheapParams(), kek, err));
  EXPECT_EQ(typed.opened(), 0);
  EXPECT_EQ(typed.Printed(), "");
  EXPECT_EQ(AsText(kek), KekFor(value, CheapParams()));
}

TEST(ConsolePromptKek, TooLongOrEmptyVariableLeadsToThePrompt) {
  // One character over the limit, and an empty value, both fall back to the prompt. The prompt is
  // followed by a newline that stands for the Enter key.
  for (const std::string& value : {std::string(256, 'p'), std::string()}) {
    test::ScopedEnv env(kPasswordVariable, value);
    TypedLines typed({u"typed\r"});
    unsigned char kek[32] = {};
    std::string err;
    EXPECT_TRUE(ConsolePromptKek(CheapParams(), kek, err)) << err;
    EXPECT_EQ(typed.Printed(), "安全密码: \n");
    EXPECT_EQ(AsText(kek), KekFor("typed", CheapParams()));
  }
}

TEST(ConsolePromptKek, TypedPasswordUpTo257Characters) {
  test::ScopedEnv env(kPasswordVariable, std::nullopt);
  // 300 keys and no Enter: the hidden line stops itself at 257 units, so the key comes from 257
  // 'z'. The variable, by contrast, allows only 255 characters.
  TypedLines typed({std::u16string(300, u'z')});
  unsigned char kek[32] = {};
  std::string err;
  EXPECT_TRUE(ConsolePromptKek(CheapParams(), kek, err));
  EXPECT_EQ(AsText(kek), KekFor(std::string(257, 'z'), CheapParams()));
}

TEST(ConsolePromptKek, Failures) {
  test::ScopedEnv env(kPasswordVariable, std::nullopt);
  unsigned char kek[32] = {};
  {
    TypedLines typed({u"\r"});
    std::string err = "an earlier failure";
    EXPECT_FALSE(ConsolePromptKek(CheapParams(), kek, err));
    EXPECT_EQ(err, "安全密码不能为空");
  }
  {
    TypedLines typed({u"pw\r"});
    KdfParams small = CheapParams();
    // Below the accepted range. The prompt still runs first, and the parameters are refused only
    // after it (opened is 1).
    small.m = 32;
    std::string err;
    EXPECT_FALSE(ConsolePromptKek(small, kek, err));
    EXPECT_EQ(err, "KDF 参数越界");
    EXPECT_EQ(typed.opened(), 1);  // asked first, refused after
  }
  EXPECT_EQ(AsText(kek), std::string(32, '\0'));
}

TEST(PromptNewPasswordKek, MismatchesAndEmptyEntries) {
  struct Case {
    std::u16string first, second;
    const char* err;
  };
  // An empty first entry still leads to the second prompt. The mismatches differ in length in one
  // case and in content in the other.
  const Case cases[] = {
      {u"\r", u"abc\r", "安全密码不能为空"},
      {u"abc\r", u"abcd\r", "两次输入不一致"},
      {u"abc\r", u"abd\r", "两次输入不一致"},
  };
  for (const Case& c : cases) {
    TypedLines typed({c.first, c.second});
    unsigned char kek[32] = {};
    KdfParams params = CheapParams();
    std::string err = "stale";
    EXPECT_FALSE(PromptNewPasswordKek(kek, params, err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(typed.Printed(), "设置安全密码: \n确认安全密码: \n");  // both always asked
    EXPECT_EQ(params.m, 64u);  // untouched
  }
}

TEST(PromptNewPasswordKek, DerivesFromFreshParametersAndIgnoresTheVariable) {
  test::ScopedEnv env(kPasswordVariable, "from-env");
  TypedLines typed({u"新密码\r", u"新密码\r"});
  unsigned char kek[32] = {};
  KdfParams params = CheapParams();
  std::string err = "stale";
  ASSERT_TRUE(PromptNewPasswordKek(kek, params, err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(typed.opened(), 2);
  // On success the fresh parameters are written back into params: m 65536, t 3 and a new salt. The
  // key must match these parameters, not CheapParams.
  EXPECT_EQ(params.m, 65536u);
  EXPECT_EQ(params.t, 3u);
  EXPECT_NE(std::string(reinterpret_cast<char*>(params.salt), 16),
            std::string(reinterpret_cast<const char*>(CheapParams().salt), 16));
  EXPECT_EQ(AsText(kek), KekFor("新密码", params));
}

}  // namespace
}  // namespace tsn
