// Text from outside the program (service messages, names) made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tsn {

// `text` without control characters: C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F).
// Everything else, ill-formed UTF-8 included, is kept as it stands.
std::string StripControlChars(std::string_view text);

}  // namespace tsn
