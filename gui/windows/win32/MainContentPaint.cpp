// What the content window draws: the user card, the rows, the buttons and the status line.
#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/MainView.h"
#include "gui/windows/win32/MainWindowState.h"

namespace tsn {
namespace {

void Text(ui_d2d* d, const std::u16string& text, ui_rect box, int align, ui_color color) {
  ui_d2d_text(d, text.c_str(), UI_FONT_BODY, &box, align, color);
}

// The avatar image in its circle, made from waiting pixels first; false when none was drawn.
bool PaintAvatar(MainWindowState& state, ui_d2d* d, const ui_rect& box) {
  // Pixels stored by SetAvatar become an image here, where a surface exists. The copy is then
  // dropped, so the image can be recreated only by another SetAvatar.
  if (state.avatar == nullptr && !state.avatarPixels.empty()) {
    state.avatar = ui_image_create(d, state.avatarPixels.data(), state.avatarWidth,
                                   state.avatarHeight, state.avatarWidth * 4);
    state.avatarPixels.clear();
  }
  if (state.avatar == nullptr) return false;
  // If the circular clip cannot be pushed, the image is still drawn unclipped and no layer is
  // popped.
  const bool clipped = ui_d2d_push_clip_circle(d, &box);
  const bool drawn = ui_d2d_draw_image(d, state.avatar, &box, 1.0f);
  if (clipped) ui_d2d_pop_layer(d);
  return drawn;
}

void PaintHeader(MainWindowState& state, ui_d2d* d, float w) {
  const UiStateSnapshot& s = state.view.snapshot;
  if (!s.loggedIn) {
    Text(d, kMainLoggedOutHeader, {12, 0, w - 220, 64}, UI_ALIGN_LEADING, ui_theme.text_dim);
    return;
  }
  const ui_rect box{12, 18, 40, 46};
  // Without an image, the fallback circle centred at (26, 32) with radius 14 exactly fills the
  // 12..40 × 18..46 box that holds the initial.
  if (!PaintAvatar(state, d, box)) {
    ui_d2d_fill_circle(d, 26, 32, 14, ui_theme.accent);
    Text(d, MainAvatarInitial(s), box, UI_ALIGN_CENTER, ui_theme.on_accent);
  }
  Text(d, MainUserLine(s), {48, 0, w - 220, 64}, UI_ALIGN_LEADING, ui_theme.text);
}

void PaintRows(const MainContent& view, ui_d2d* d, float w) {
  const UiStateSnapshot& s = view.snapshot;
  const ui_rect area{0, view.rowsTop, w, view.rowsBottom};
  // A non-null placeholder from the model replaces every row.
  if (const char16_t* placeholder = MainRowsPlaceholder(s)) {
    ui_d2d_text(d, placeholder, UI_FONT_BODY, &area, UI_ALIGN_CENTER, ui_theme.text_dim);
    return;
  }
  ui_d2d_push_clip(d, &area);
  for (size_t i = 0; i < s.vaults.size(); ++i) {
    // Rows sit at a fixed pitch from kMainRowsTop, so the first row that does not fit ends the
    // loop and no later row is drawn.
    if (!MainRowFits(view, i)) break;
    const float y = kMainRowsTop + kMainRowPitch * static_cast<float>(i);
    const ui_rect row{kMainMargin, y, w - kMainMargin, y + kMainRowHeight};
    // An empty selection never highlights a row, even a row whose id is empty.
    if (!view.selected.empty() && s.vaults[i].id == view.selected) {
      ui_d2d_fill_round_rect(d, &row, 6, ui_theme.selection);
    }
    // Hover is drawn after the selection so its faded fill tints over it.
    if (static_cast<int>(i) == view.hoveredRow) {
      ui_d2d_fill_round_rect(d, &row, 6, ui_color_fade(ui_theme.hover_fill, 0.6f));
    }
    Text(d, s.vaults[i].name, {24, y + 6, w - 344, y + 26}, UI_ALIGN_LEADING, ui_theme.text);
    // The subtitle takes the accent colour when the vault is mounted.
    Text(d, MainRowSubtitle(s, i), {24, y + 27, w - 344, y + 47}, UI_ALIGN_LEADING,
         MainRowMounted(s, i) ? ui_theme.accent : ui_theme.text_dim);
  }
  ui_d2d_pop_clip(d);
}

void PaintStatus(const UiStateSnapshot& s, ui_d2d* d, float w, float h) {
  // A one-DIP divider 28 DIPs above the bottom edge sits over the status line.
  const ui_rect line{0, h - 28, w, h - 27};
  ui_d2d_fill_rect(d, &line, ui_theme.divider);
  const std::u16string right = MainStatusRight(s);
  // The right-hand text is measured first so the layout can give the left-hand text the remaining
  // width.
  const MainStatusBoxes boxes =
      MainStatusLayout(w, h, ui_d2d_text_width(right.c_str(), UI_FONT_BODY));
  Text(d, MainStatusLeft(s), boxes.left, UI_ALIGN_LEADING, ui_theme.text_dim);
  Text(d, right, boxes.right, UI_ALIGN_TRAILING, ui_theme.text_dim);
}

}  // namespace

void MainPaintButton(ui_widget* widget, ui_d2d* d) {
  // The widget's user pointer is its MainButton. The colours follow primary, the widget's state
  // flags and its fade progress.
  const auto* button = static_cast<const MainButton*>(widget->user);
  const MainButtonColors colors =
      MainButtonPaint(ui_theme, button->primary, widget->flags, widget->fade);
  ui_d2d_fill_round_rect(d, &widget->rect, 6, colors.fill);
  ui_d2d_text(d, button->label, UI_FONT_BODY, &widget->rect, UI_ALIGN_CENTER, colors.label);
}

void MainPaintContent(MainWindowState& state, ui_d2d* d) {
  float w = 0;
  float h = 0;
  ui_d2d_size(d, &w, &h);
  ui_d2d_clear(d, ui_theme.window_bg);
  PaintHeader(state, d, w);
  const ui_rect header{0, 63, w, 64};
  ui_d2d_fill_rect(d, &header, ui_theme.divider);
  PaintRows(state.view, d, w);
  // Widgets are painted after the rows and before the status line.
  ui_panel_paint(&state.view.panel, d);
  PaintStatus(state.view.snapshot, d, w, h);
}

}  // namespace tsn
