// Text from outside the program (service messages, names, paths in a vault) made safe to print
// on a terminal, and measured as a terminal shows it.
#pragma once

#include <string>
#include <string_view>

namespace tsn {

// True for the bidirectional controls, the line and paragraph separators and the invisible
// format characters: a text holding one is shown otherwise than it reads (reordered, broken, or
// with characters no one sees).
bool IsHiddenFormat(char32_t cp);

// `text` with every control character shown as a visible escape: C0 (U+0000 to U+001F) and DEL
// as "\xNN", C1 (U+0080 to U+009F) and the hidden format characters as "\uXXXX" (above U+FFFF
// "\UXXXXXXXX"); a byte that is not part of well-formed UTF-8 is shown as "\xNN" as well.
// Everything else stays as it is, so that the result of a second call is the first one.
std::string VisibleText(std::string_view text);

// The columns a terminal gives well-formed UTF-8 text: two for wide characters (CJK, full-width
// forms, most emoji), none for combining marks and zero-width characters, one for the rest.
size_t DisplayWidth(std::string_view text);

// `text` followed by spaces up to `columns` display columns; a longer text is kept whole.
std::string PadToWidth(std::string_view text, size_t columns);

}  // namespace tsn
