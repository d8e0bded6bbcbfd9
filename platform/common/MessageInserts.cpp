#include "platform/MessageInserts.h"

namespace tsn::sys {
namespace {

constexpr char16_t kElided[] = u"…";

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// Expands the % sequences of a message template. %1 becomes the subject, other numbered inserts
// (or %1 with an empty subject) become an ellipsis, and %0 ends the output. %n, %r and %t become
// control characters, and any other %x gives x. A lone % at the very end is kept as it is.
std::u16string FillMessageInserts(std::u16string_view text, std::u16string_view subject) {
  std::u16string out;
  out.reserve(text.size() + subject.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i++];
    if (c != u'%' || i == text.size()) {
      out += c;
      continue;
    }
    const char16_t next = text[i++];
    // %0 stops output here; the rest of the template is dropped.
    if (next == u'0') break;
    if (IsDigit(next)) {
      int number = next - u'0';
      // An insert number has at most two digits, so "%123" is insert 12 followed by "3".
      if (i < text.size() && IsDigit(text[i])) number = number * 10 + (text[i++] - u'0');
      if (i < text.size() && text[i] == u'!') {
        // A printf format for the insert: skipped with its closing mark.
        const size_t close = text.find(u'!', i + 1);
        // An opening "!" with no closing one swallows the rest of the template.
        i = close == std::u16string_view::npos ? text.size() : close + 1;
      }
      if (number == 1 && !subject.empty()) {
        out += subject;
      } else {
        out += kElided;
      }
      continue;
    }
    switch (next) {
      case u'n': out += u'\n'; break;
      case u'r': out += u'\r'; break;
      case u't': out += u'\t'; break;
      default: out += next; break;
    }
  }
  return out;
}

}  // namespace tsn::sys
