// Command lines for CreateProcessW in tests.
#pragma once

#include <string>

namespace tsn::test {

// Appends one argument as the C runtime's parser reads it back: in double quotes, backslashes
// doubled before a quote, quotes escaped.
inline void AppendQuoted(std::u16string& line, const std::u16string& arg) {
  line += u'"';
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    line.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, u'\\');
  line += u'"';
}

}  // namespace tsn::test
