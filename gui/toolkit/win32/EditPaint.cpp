/*
 * Paints an edit field: a rounded background, an accent ring while it has focus, then the
 * displayed text with 8 DIPs of padding on each side.
 */
#include "gui/toolkit/Edit.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Render.h"

namespace tsn {

void ui_edit_paint(ui_edit* edit, ui_d2d* d, const ui_rect* box) {
  ui_d2d_fill_round_rect(d, box, 4.0f, ui_theme.field_bg);
  if (edit->focused) {
    // Inset by half a DIP so the 1-DIP ring, whose stroke is centred on its path, stays inside the
    // box.
    const ui_rect ring{box->left + 0.5f, box->top + 0.5f, box->right - 0.5f, box->bottom - 0.5f};
    ui_d2d_stroke_round_rect(d, &ring, 4.0f, 1.0f, ui_theme.accent);
  }
  if (edit->length == 0) return;
  char16_t shown[UI_EDIT_MAX_UNITS + 1];
  ui_edit_display(edit, shown);
  const ui_rect inner{box->left + 8.0f, box->top, box->right - 8.0f, box->bottom};
  ui_d2d_text(d, shown, UI_FONT_BODY, &inner, UI_ALIGN_LEADING, ui_theme.text);
}

}  // namespace tsn
