// The names of set-asides: a file (or file shell) that a rename replaces where the platform
// cannot replace it in one step waits beside itself under ".replaced-", 16 hex digits, "-", its
// own name and ".tmp" until the rename is over. No mounted name reaches such a name and listings
// leave it out; one that a crash left tells where it goes back. An older version's set-aside
// (".replaced-", 16 hex digits, ".tmp") tells no name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsn {

// The set-aside name of `original` with the given 16 hex digits; empty when it would be longer
// than a name may be.
std::u16string SetAsideName(std::u16string_view digits, std::u16string_view original);
// Whether `name` is a set-aside name, of either form.
bool IsSetAsideName(std::u16string_view name);
// The name a set-aside tells, nothing for an older version's.
std::optional<std::u16string> SetAsideOriginal(std::u16string_view name);

}  // namespace tsn
