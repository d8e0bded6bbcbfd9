/*
 * Checks the Base64 encoders and decoders in both alphabets, and the hex encoder, against fixed
 * tables. The standard encoder pads with '=' and the URL-safe one drops the padding. Each decoder
 * refuses the other's alphabet and form. The decoder tables pair each input with the bytes
 * expected, or with nullopt for a refusal. A round trip over every length from 0 to 69 covers each
 * remainder of the length modulo 3.
 */
#include <gtest/gtest.h>

#include "core/crypto/CryptoUtil.h"

namespace tsn {
namespace {

// Turns decoded bytes into a string so that EXPECT_EQ can compare them with the table's text and
// print both sides on failure.
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64, EncodesBothAlphabets) {
  struct Case { std::string in, std, url; };
  const Case cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in.data(), c.in.size()), c.std);
    EXPECT_EQ(Base64UrlEncode(c.in.data(), c.in.size()), c.url);
  }
}

TEST(Base64, StrictDecoderTable) {
  struct Case { const char* text; std::optional<std::string> bytes; };
  const Case cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"YR==", std::string("a")},  // unused low bits are ignored
      {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"YWJjYQ==", std::string("abca")},
      {"YWJ", std::nullopt},
      {"YWJjY", std::nullopt},
      {"=AAA", std::nullopt},
      {"A=AA", std::nullopt},
      {"AA=A", std::nullopt},
      {"YQ==YWJj", std::nullopt},  // fill followed by a further group
      {"YWI=YWJj", std::nullopt},
      {"YWJj\n", std::nullopt},
      {"YWJ\n", std::nullopt},
      {"-_-_", std::nullopt},
      {"YW J", std::nullopt},
      {"YW\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = Base64Decode(c.text);
    // Checking presence first means the dereference below only runs when both the decoder and the
    // table hold a value.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(Str(*got), *c.bytes) << c.text;
    }
  }
}

TEST(Base64, UrlDecoderTable) {
  struct Case { const char* text; std::optional<std::string> bytes; };
  const Case cases[] = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YR", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-_-_", std::string("\xfb\xff\xbf")},
      {"Y", std::nullopt},
      {"YWJjZ", std::nullopt},
      {"YQ==", std::nullopt},
      {"+/+/", std::nullopt},
      {"YW J", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = Base64UrlDecode(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(Str(*got), *c.bytes) << c.text;
    }
  }
}

// Each pass tests the current string before appending a byte, so lengths 0 through 69 all pass
// through both encoders and decoders.
TEST(Base64, RoundTripsAllLengths) {
  std::string data;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(Str(*Base64Decode(Base64Encode(data.data(), data.size()))), data);
    EXPECT_EQ(Str(*Base64UrlDecode(Base64UrlEncode(data.data(), data.size()))), data);
    data.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(Hex, LowerCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexEncode(bytes, sizeof bytes), "000fa5ff");
  // A zero length gives an empty string, not a refusal.
  EXPECT_EQ(HexEncode(bytes, 0), "");
}

}  // namespace
}  // namespace tsn
