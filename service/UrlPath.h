// Identifiers that the client puts into URL paths.
#pragma once

#include <optional>
#include <string>

namespace tsn {

// `text` percent-encoded as one path segment: letters, digits and "-._~" stay, every other
// byte becomes %XX (upper-case hexadecimal). "", "." and ".." are refused: they would not
// name a segment of their own.
std::optional<std::string> EncodePathSegment(const std::string& text);

}  // namespace tsn
