// The system's message texts as a user reads them: their inserts filled and their escapes
// resolved, so that no text is shown with a placeholder such as "%1" in it.
#pragma once

#include <string>
#include <string_view>

namespace tsn::sys {

// `text` with "%1" (and "%1!fmt!") replaced by `subject`, or by "…" when `subject` is empty,
// every other insert ("%2" to "%99", with or without "!fmt!") by "…", and the escapes resolved:
// "%0" ends the text, "%n" is a line break, "%r" a carriage return, "%t" a tab, and "%" before
// any other character gives that character ("%%" a percent sign). A "%" at the end stays.
std::u16string FillMessageInserts(std::u16string_view text, std::u16string_view subject);

}  // namespace tsn::sys
