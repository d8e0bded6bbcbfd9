// Writes 8-bit RGB (or RGBA) images as PNG files (stored through zlib), for screenshots of the
// GUI tests and picture fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsn::test {

// The PNG bytes of a `width` x `height` image given as rows of B G R A bytes, top row first
// (alpha is dropped unless `withAlpha`); empty when zlib fails.
std::string EncodePng(const std::vector<uint8_t>& bgra, int width, int height,
                      bool withAlpha = false);

}  // namespace tsn::test
