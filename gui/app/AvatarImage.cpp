/*
 * Fits avatars within kAvatarMaxSide while keeping their aspect ratio, and composites BGRA pixels
 * onto white so they become opaque.
 */
#include "gui/app/AvatarImage.h"

#include <algorithm>

namespace tsn {

AvatarSize ScaledAvatarSize(int width, int height) {
  const int longer = std::max(width, height);
  if (longer <= kAvatarMaxSide) return {width, height};
  const auto scale = [longer](int side) {
    return std::max(1, static_cast<int>(int64_t{side} * kAvatarMaxSide / longer));
  };
  return {scale(width), scale(height)};
}

void FlattenOntoWhite(std::vector<uint8_t>& bgra) {
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned alpha = bgra[i + 3];
    if (alpha == 255) continue;
    for (size_t c = i; c < i + 3; ++c) {
      // With alpha 0: (65025 - 0) / 255 = 255, which is white.
      bgra[c] = static_cast<uint8_t>((255u * 255u - (255u - bgra[c]) * alpha) / 255u);
    }
    bgra[i + 3] = 255;
  }
}

}  // namespace tsn
