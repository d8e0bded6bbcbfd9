// The text side of starting processes: command-line quoting, process-id parsing and the
// environment variables withheld from children.
#include <cstddef>

#include "platform/Process.h"

namespace tsn::sys {
namespace {

constexpr std::string_view kWithheld[] = {"TESSARINE_ZK_PASSWORD"};

template <typename Char>
bool IsWithheldEntry(std::basic_string_view<Char> entry) {
  const size_t eq = entry.find(Char('='));
  if (eq == std::basic_string_view<Char>::npos) return false;
  const auto name = entry.substr(0, eq);
  for (const std::string_view withheld : kWithheld) {
    if (name.size() != withheld.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      Char c = name[i];
      if (c >= Char('a') && c <= Char('z')) c = Char(c - 'a' + 'A');
      same = c == Char(static_cast<unsigned char>(withheld[i]));
    }
    if (same) return true;
  }
  return false;
}

bool IsCSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

bool IsWithheldFromChildren(std::string_view entry) { return IsWithheldEntry(entry); }
bool IsWithheldFromChildren(std::u16string_view entry) { return IsWithheldEntry(entry); }

std::u16string QuoteCommandLine(const std::vector<std::u16string>& argv) {
  std::u16string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += u' ';
    line += u'"';
    if (i == 0) {
      // The runtime reads the program name up to the next quote, without escapes.
      line += argv[0];
      line += u'"';
      continue;
    }
    size_t backslashes = 0;
    for (const char16_t c : argv[i]) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; elsewhere they are
      // literal.
      const size_t run = c == u'"' ? backslashes * 2 + 1 : backslashes;
      line.append(run, u'\\');
      line += c;
      backslashes = 0;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

uint32_t ParseProcessId(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;  // keeps the product small; the digits still run to their end
    }
  }
  if (overflow) return UINT32_MAX;
  const auto result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace tsn::sys
