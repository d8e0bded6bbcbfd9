// The user's avatar as the main window draws it: a small BGRA bitmap, and the rules that make
// one from a decoded picture (its shown size, transparency flattened onto white). The decoding
// itself is the system's (DecodeAvatarImage); the loader takes it as a function so that it can
// run without one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tsn {

struct AvatarImage {
  std::vector<uint8_t> pixels;  // B G R A, rows of width * 4 bytes, every alpha 255
  int width = 0;                // 1 to kAvatarMaxSide
  int height = 0;
};

// The longest side an avatar is shown at, and the largest side of a picture that is decoded.
inline constexpr int kAvatarMaxSide = 128;
inline constexpr int kAvatarMaxSourceSide = 8192;

// Turns the bytes of an image file into `out`; false with the reason in `err` (and `out` as it
// was) when they cannot be decoded.
using AvatarDecodeFn =
    std::function<bool(const std::vector<uint8_t>& bytes, AvatarImage& out, std::string& err)>;

// The system's decoder: the imaging component on Windows. Elsewhere there is none and every
// call fails with "WIC 工厂不可用".
bool DecodeAvatarImage(const std::vector<uint8_t>& bytes, AvatarImage& out, std::string& err);

struct AvatarSize {
  int width;
  int height;
};

// The size a picture of `width` x `height` (each 1 to kAvatarMaxSourceSide) is shown at: as it
// is when its longer side is at most kAvatarMaxSide, else each side scaled by kAvatarMaxSide /
// the longer side, rounded down and at least 1.
AvatarSize ScaledAvatarSize(int width, int height);

// Makes every pixel opaque, as if drawn over white: each colour c of a pixel with alpha a
// becomes (255 * 255 - (255 - c) * a) / 255, rounded down.
void FlattenOntoWhite(std::vector<uint8_t>& bgra);

}  // namespace tsn
