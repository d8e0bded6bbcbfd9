// The colour palette every painter reads, its three presets and their display names, and the
// rule that turns the stored text of settings.ini into a palette index.
#pragma once

#include "gui/toolkit/UiTypes.h"

namespace tsn {

// 25 colour slots; a palette is always copied whole.
struct ui_palette {
  ui_color caption_bg;
  ui_color dialog_bg;
  ui_color window_bg;
  ui_color divider;
  ui_color reserved_4;
  ui_color reserved_5;
  ui_color text;
  ui_color text_dim;
  ui_color glyph;
  ui_color glyph_hot;
  ui_color title_inactive;
  ui_color glyph_inactive;
  ui_color close_hover;
  ui_color close_pressed;
  ui_color hover_fill;
  ui_color pressed_fill;
  ui_color accent;
  ui_color accent_hover;
  ui_color accent_pressed;
  ui_color on_accent;
  ui_color reserved_20;
  ui_color field_bg;
  ui_color reserved_22;
  ui_color selection;
  ui_color reserved_24;
};
static_assert(sizeof(ui_palette) == 25 * sizeof(ui_color));

// The palette in use: all zero until ui_theme_load or ui_theme_set.
extern ui_palette ui_theme;

int ui_theme_count();
int ui_theme_current();
// Display name of preset i (0 to count − 1).
const char16_t* ui_theme_name(int i);
// Copies preset i into ui_theme and makes it current; i outside 0..2 is ignored.
void ui_theme_set(int i);
// The preset i itself (0 to count − 1).
const ui_palette& ui_theme_preset(int i);

// The palette index stored as `text` (the INI value, at most 15 units as read): parsed as a
// base-10 integer the way wcstol does (leading white space, optional sign, digits, anything
// after them ignored); anything but 0, 1 or 2 (out-of-range numbers included) gives 0.
int ui_theme_parse_index(const char16_t* text);

// Windows only: settings.ini in the per-user folder. Load applies the stored palette (0 when
// there is none or it cannot be read); save writes the current index and ignores errors.
void ui_theme_load();
void ui_theme_save();

}  // namespace tsn
