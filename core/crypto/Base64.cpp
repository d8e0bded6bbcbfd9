// Base64 in the standard and URL alphabets, and hexadecimal text.
#include <array>

#include "core/crypto/CryptoUtil.h"

namespace tsn {

const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using DecodeTable = std::array<int8_t, 256>;

// Builds the lookup at compile time: every byte value maps to -1 except the 64 alphabet
// characters, which map to their index. So '=' and any foreign byte read as negative and make a
// decoder fail.
constexpr DecodeTable MakeTable(const char* alphabet) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr DecodeTable kStdTable = MakeTable(kB64);
constexpr DecodeTable kUrlTable = MakeTable(kB64Url);

std::string Encode(const void* data, uint64_t length, const char* alphabet, bool pad) {
  const auto* in = static_cast<const uint8_t*>(data);
  std::string out;
  // Reserves four characters per started group of three bytes, e.g. 5 bytes give 8. The unpadded
  // URL form only comes out shorter, so this is an upper bound.
  out.reserve(4 * ((length + 2) / 3));
  uint64_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // Encodes the one or two leftover bytes with zero bits after them. For example, the single byte
  // 0xFF gives v = 0xFF0000, hence indices 63 and 48, which is "/w==" in the standard alphabet.
  const uint64_t rest = length - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

int StdValue(char c) { return kStdTable[static_cast<uint8_t>(c)]; }

}  // namespace

std::string Base64Encode(const void* data, uint64_t length) {
  return Encode(data, length, kB64, true);
}

std::string Base64UrlEncode(const void* data, uint64_t length) {
  return Encode(data, length, kB64Url, false);
}

std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text) {
  std::vector<uint8_t> out;
  // An empty text decodes to an empty vector. Any other text must come in whole groups of four
  // characters.
  if (text.empty()) return out;
  if (text.size() % 4 != 0) return std::nullopt;
  out.reserve(text.size() / 4 * 3);
  for (size_t g = 0; g < text.size(); g += 4) {
    // Padding is honoured only in the final group. A '=' anywhere else, or a lone '=' in the third
    // place, reads as -1 through StdValue and rejects the text.
    const bool last = g + 4 == text.size();
    const int a = StdValue(text[g]), b = StdValue(text[g + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    const char c3 = text[g + 2], c4 = text[g + 3];
    if (last && c3 == '=' && c4 == '=') {
      out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
      break;
    }
    const int c = StdValue(c3);
    if (c < 0) return std::nullopt;
    if (last && c4 == '=') {
      out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
      out.push_back(static_cast<uint8_t>((b << 4) | (c >> 2)));
      break;
    }
    const int d = StdValue(c4);
    if (d < 0) return std::nullopt;
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  // The URL form carries no padding. A remainder of one character holds only 6 bits, too few for a
  // byte, while remainders of two or three characters leave 12 or 18 bits, which give one or two
  // bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    const int v = kUrlTable[static_cast<uint8_t>(ch)];
    if (v < 0) return std::nullopt;
    // Bits pile up six at a time and a byte is taken once eight are present. The bit count runs 6,
    // 12→4, 10→2, 8→0, so the accumulator stays small. Leftover bits at the end, such as the 4
    // after "AA", are dropped.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Clears the bits already emitted so that only the `bits` not yet used remain.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::string HexEncode(const void* data, uint64_t length) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* in = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(length * 2);
  for (uint64_t i = 0; i < length; ++i) {
    out.push_back(kDigits[in[i] >> 4]);
    out.push_back(kDigits[in[i] & 15]);
  }
  return out;
}

}  // namespace tsn
