// Colour arithmetic of the painters.
#pragma once

#include "gui/toolkit/UiTypes.h"

namespace tsn {

// Each channel, alpha included: truncate(from + (to − from) × t + 0.5).
ui_color ui_color_lerp(ui_color from, ui_color to, float t);
// The colour with its alpha replaced by truncate(alpha × t + 0.5).
ui_color ui_color_fade(ui_color color, float t);

}  // namespace tsn
