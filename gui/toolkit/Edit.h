// The single-line edit field: at most 127 UTF-16 units, a system caret while focused, an
// optional password mask (one U+25CF per unit) and keyboard editing. Surrogate pairs stay whole:
// no limit, deletion or caret step ever separates the two units of a pair.
#pragma once

#include <cstdint>

#include "gui/toolkit/UiTypes.h"

namespace tsn {

inline constexpr int UI_EDIT_MAX_UNITS = 127;

// The window messages and keys the field handles (their Windows values).
inline constexpr unsigned UI_WM_KEYDOWN = 0x0100;
inline constexpr unsigned UI_WM_CHAR = 0x0102;
inline constexpr unsigned UI_WM_IME_CHAR = 0x0286;
inline constexpr unsigned UI_VK_BACK = 0x08;
inline constexpr unsigned UI_VK_END = 0x23;
inline constexpr unsigned UI_VK_HOME = 0x24;
inline constexpr unsigned UI_VK_LEFT = 0x25;
inline constexpr unsigned UI_VK_RIGHT = 0x27;
inline constexpr unsigned UI_VK_DELETE = 0x2E;

inline constexpr char16_t UI_PASSWORD_MASK = u'\u25CF';

struct ui_edit {
  char16_t text[UI_EDIT_MAX_UNITS + 1];
  int length;
  int caret;  // 0 to length, never between the two units of a surrogate pair
  bool password;
  bool focused;
  int dpi;
};

void ui_edit_init(ui_edit* edit, int dpi, bool password, const char16_t* text);
void ui_edit_set_dpi(ui_edit* edit, int dpi);
// Replaces the text (not null); the caret goes to its end. The on-screen caret is not moved.
void ui_edit_set_text(ui_edit* edit, const char16_t* text);
const char16_t* ui_edit_text(const ui_edit* edit);
void ui_edit_set_password(ui_edit* edit, bool password);
// What the field shows: the text, or one mask sign per unit. `out` holds 128 units.
int ui_edit_display(const ui_edit* edit, char16_t* out);
void ui_edit_focus(ui_edit* edit, ui_hwnd window, const ui_rect* box, bool focused);
// WM_CHAR, WM_IME_CHAR and WM_KEYDOWN of a focused field; true when handled (a single control
// character, below 0x20 or 0x7F, is not).
bool ui_edit_key(ui_edit* edit, ui_hwnd window, const ui_rect* box, unsigned msg,
                 uintptr_t wParam);
// Windows only: the field box, the focus ring and the text.
void ui_edit_paint(ui_edit* edit, ui_d2d* d, const ui_rect* box);

}  // namespace tsn
