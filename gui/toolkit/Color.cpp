/*
 * Blends packed 0xAARRGGBB colours for the painters, with a per-channel linear blend and an
 * alpha-only fade; each rounds by adding 0.5 before truncating.
 */
#include "gui/toolkit/Color.h"

namespace tsn {

ui_color ui_color_lerp(ui_color from, ui_color to, float t) {
  ui_color out = 0;
  // Shifts 0, 8, 16 and 24 select blue, green, red and alpha. For example, a channel blended from
  // 0 to 255 at t = 0.5 gives 0 + 127.5 + 0.5, which is 128.
  for (int shift = 0; shift < 32; shift += 8) {
    const float a = static_cast<float>((from >> shift) & 0xFF);
    const float b = static_cast<float>((to >> shift) & 0xFF);
    const auto v = static_cast<ui_color>(static_cast<int>(a + (b - a) * t + 0.5f)) & 0xFF;
    out |= v << shift;
  }
  return out;
}

ui_color ui_color_fade(ui_color color, float t) {
  const float alpha = static_cast<float>(color >> 24);
  const auto a = static_cast<ui_color>(static_cast<int>(alpha * t + 0.5f)) & 0xFF;
  return (color & 0x00FFFFFF) | (a << 24);
}

}  // namespace tsn
