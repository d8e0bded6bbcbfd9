// The bidirectional controls, the line and paragraph separators and the invisible format
// characters that are shown as escapes and kept out of new vault names (the first and last of each run), and the look-alikes that stay: the
// joiners and the tag characters that spell out a flag emoji.
#pragma once

#include <string>

namespace tsn::test {

struct HiddenFormat {
  char32_t cp;
  const char* escape;  // as it is shown
};

inline constexpr HiddenFormat kHiddenFormats[] = {
    {0x00AD, "\\u00AD"},          {0x061C, "\\u061C"},          {0x180E, "\\u180E"},
    {0x200B, "\\u200B"},          {0x200E, "\\u200E"},          {0x200F, "\\u200F"},
    {0x2028, "\\u2028"},          {0x2029, "\\u2029"},
    {0x202A, "\\u202A"},          {0x202E, "\\u202E"},          {0x2060, "\\u2060"},
    {0x2064, "\\u2064"},          {0x2066, "\\u2066"},          {0x2069, "\\u2069"},
    {0x206F, "\\u206F"},          {0xFEFF, "\\uFEFF"},          {0xFFF9, "\\uFFF9"},
    {0xFFFB, "\\uFFFB"},          {0x1BCA0, "\\U0001BCA0"},     {0x1BCA3, "\\U0001BCA3"},
    {0x1D173, "\\U0001D173"},     {0x1D17A, "\\U0001D17A"},     {0xE0001, "\\U000E0001"},
};

// Next to the runs above, and kept as they are.
inline constexpr char32_t kShownAsTheyAre[] = {0x00AC, 0x061B, 0x200C, 0x200D, 0x2027, 0x2065,
                                               0xFFFC, 0x1D17B, 0xE0020, 0xE0067, 0xE007F};

// The UTF-8 of one code point.
inline std::string Utf8Of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace tsn::test
