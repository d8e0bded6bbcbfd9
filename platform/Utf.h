// The one UTF-8 <-> UTF-16 codec of the project. Strict on input, lenient on output: every
// ill-formed sequence (lone surrogate, invalid or overlong UTF-8, encoded surrogate, value above
// U+10FFFF) becomes one U+FFFD, so the conversions never fail.
#pragma once

#include <string>
#include <string_view>

namespace tsn {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);
// Appends `text`, converted as ToUtf16 converts it, to `out`, in the room `out` already has
// where it suffices.
void AppendUtf16(std::u16string& out, std::string_view text);
// Likewise, as ToUtf8 converts.
void AppendUtf8(std::string& out, std::u16string_view text);

// True when the text converts without any replacement.
bool IsValidUtf8(std::string_view text);
bool IsValidUtf16(std::u16string_view text);

}  // namespace tsn
