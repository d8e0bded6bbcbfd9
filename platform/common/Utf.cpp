/*
 * Converts text between UTF-8 and UTF-16 and checks it for validity, replacing each ill-formed
 * sequence with U+FFFD. A conversion copies the leading ASCII run directly, then decodes one code
 * point at a time and re-encodes it. Only the validity checks read the bad flag that the decoders
 * set.
 */
#include "platform/Utf.h"

#include <cstdint>
#include <type_traits>

namespace tsn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// How many units at the start of `text` are ASCII.
template <class Char>
size_t AsciiPrefix(std::basic_string_view<Char> text) {
  using Unit = std::make_unsigned_t<Char>;
  size_t n = 0;
  while (n < text.size() && static_cast<Unit>(text[n]) < 0x80) ++n;
  return n;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    // For example, U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD83D and the low unit
    // 0xDE00.
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one code point at text[pos], advancing pos. An ill-formed sequence yields U+FFFD and
// consumes its maximal valid prefix (at least one byte), following the Unicode recommendation.
char32_t DecodeUtf8(std::string_view text, size_t& pos, bool& bad) {
  const auto b0 = static_cast<uint8_t>(text[pos++]);
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp;
  // lo and hi narrow only the first continuation byte; the loop resets them to the full range
  // after it.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    // E0 followed by a byte below A0 would be an overlong form of a value under 0x800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    // F0 followed by a byte below 90 would be an overlong form of a value under 0x10000.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A continuation byte, C0, C1 or F5 and above cannot lead a sequence; only this one byte is
    // consumed.
    bad = true;
    return kReplacement;
  }
  for (size_t i = 0; i < need; ++i) {
    if (pos >= text.size()) { bad = true; return kReplacement; }
    const auto b = static_cast<uint8_t>(text[pos]);
    // The byte that breaks the sequence is not consumed, so it starts the next decode: "E2 82 41"
    // gives U+FFFD and then 'A'.
    if (b < lo || b > hi) { bad = true; return kReplacement; }
    lo = 0x80; hi = 0xBF;
    // For example, E2 82 AC builds 0x02, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  return cp;
}

char32_t DecodeUtf16(std::u16string_view text, size_t& pos, bool& bad) {
  const char16_t u = text[pos++];
  if (IsHighSurrogate(u)) {
    if (pos < text.size() && IsLowSurrogate(text[pos])) {
      const char16_t l = text[pos++];
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (l - 0xDC00);
    }
    // A high surrogate without a following low surrogate consumes only itself.
    bad = true;
    return kReplacement;
  }
  if (IsLowSurrogate(u)) { bad = true; return kReplacement; }
  return u;
}

}  // namespace

// Paths and disk names are ASCII as a rule, and converted on every request: the leading ASCII
// units are copied as they are, and only the rest goes through the decoder.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
  const size_t ascii = AsciiPrefix(text);
  const size_t start = out.size();
  // One non-ASCII UTF-16 unit gives at most 3 bytes, and a surrogate pair gives 4 bytes from 2
  // units, so this size covers the worst case.
  out.reserve(start + (ascii == text.size() ? ascii : ascii + (text.size() - ascii) * 3));
  out.resize(start + ascii);
  for (size_t i = 0; i < ascii; ++i) out[start + i] = static_cast<char>(text[i]);
  bool bad = false;
  for (size_t pos = ascii; pos < text.size();) AppendCodePoint(out, DecodeUtf16(text, pos, bad));
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  AppendUtf16(out, text);
  return out;
}

void AppendUtf16(std::u16string& out, std::string_view text) {
  const size_t ascii = AsciiPrefix(text);
  const size_t start = out.size();
  // Each UTF-8 byte gives at most one UTF-16 unit, so text.size() covers the whole output.
  out.reserve(start + text.size());
  out.resize(start + ascii);
  for (size_t i = 0; i < ascii; ++i) out[start + i] = static_cast<char16_t>(text[i]);
  bool bad = false;
  for (size_t pos = ascii; pos < text.size();) AppendCodePoint(out, DecodeUtf8(text, pos, bad));
}

bool IsValidUtf8(std::string_view text) {
  bool bad = false;
  // The loop stops at the first ill-formed sequence.
  for (size_t pos = 0; pos < text.size() && !bad;) DecodeUtf8(text, pos, bad);
  return !bad;
}

bool IsValidUtf16(std::u16string_view text) {
  bool bad = false;
  for (size_t pos = 0; pos < text.size() && !bad;) DecodeUtf16(text, pos, bad);
  return !bad;
}

}  // namespace tsn
