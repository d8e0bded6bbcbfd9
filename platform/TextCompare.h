// Names compared the way the mounted drive compares them: ordinal, one UTF-16 unit at a time,
// with the system's simple upper-case mapping and without any locale.
#pragma once

#include <string>
#include <string_view>

namespace tsn::sys {

// True when the two texts have the same length and every pair of units is equal once both are
// upper-cased (CompareStringOrdinal with bIgnoreCase). Surrogates are compared as they stand.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);

// The text with every unit upper-cased by the same mapping, surrogates as they stand: two texts
// are equal ignoring case exactly when their folded forms are equal, so the folded form can key
// a table of names.
std::u16string FoldCase(std::u16string_view text);

}  // namespace tsn::sys
