/*
 * Builds the caption strip of a frameless window as one panel owning four button widgets, whose
 * user records point back at the bar. Creation adds the buttons in enum order and lays them out.
 * Layout then places them from the right edge and fits the title box to their left. Painting fills
 * the background, divider and title, then lets the panel paint each button through PaintButton. A
 * click goes through ClickButton, which posts a window message to the target window instead of
 * acting directly. The title, maximised and active setters repaint only when their value actually
 * changes.
 */
#include "gui/toolkit/win32/TitleBar.h"

#include <cstdlib>
#include <cstring>

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Log.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"

namespace tsn {
namespace {

constexpr float kButtonWidth = 44.0f;
constexpr float kBarHeight = 32.0f;

HWND CaptionWindow(const ui_titlebar* bar) { return static_cast<HWND>(bar->panel.window); }

void PaintButton(ui_widget* widget, ui_d2d* d) {
  const auto* button = static_cast<const ui_capbtn*>(widget->user);
  const ui_titlebar* bar = button->bar;
  const bool close = button->kind == UI_CAPBTN_CLOSE;
  float t = widget->fade;
  // The hover fade is clamped to 0..1 so that both the fill alpha and the glyph blend stay in
  // range.
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  if ((widget->flags & UI_WIDGET_PRESSED) != 0) {
    ui_d2d_fill_rect(d, &widget->rect, close ? ui_theme.close_pressed : ui_theme.pressed_fill);
  } else if (t > 0.0f) {
    ui_d2d_fill_rect(d, &widget->rect,
                     ui_color_fade(close ? ui_theme.close_hover : ui_theme.hover_fill, t));
  }
  // Indexed by the button kind, so this order must match ui_capbtn_kind.
  static const int kIcons[4] = {UI_ICON_MENU, UI_ICON_MINIMISE, UI_ICON_MAXIMISE, UI_ICON_CLOSE};
  int icon = kIcons[button->kind];
  if (button->kind == UI_CAPBTN_MAXIMISE && bar->maximised) icon = UI_ICON_RESTORE;
  const ui_color from = bar->active ? ui_theme.glyph : ui_theme.glyph_inactive;
  // The glyph colour moves from the normal or inactive colour toward the hot colour by the same
  // fade, e.g. t = 0.5 gives the midpoint.
  ui_icon_draw(d, icon, &widget->rect, 16.0f, ui_color_lerp(from, ui_theme.glyph_hot, t));
}

void ClickButton(ui_widget* widget) {
  const auto* button = static_cast<const ui_capbtn*>(widget->user);
  const ui_titlebar* bar = button->bar;
  switch (button->kind) {
    case UI_CAPBTN_MENU: {
      // Widget rects are in DIPs, so the menu anchor is scaled to client pixels and rounded; at
      // dpi 144 a button left at 944 and bottom at 32 becomes (1416, 48) before conversion to
      // screen coordinates.
      const float scale = static_cast<float>(bar->panel.dpi) / 96.0f;
      POINT point{static_cast<LONG>(widget->rect.left * scale + 0.5f),
                  static_cast<LONG>(widget->rect.bottom * scale + 0.5f)};
      ClientToScreen(CaptionWindow(bar), &point);
      // The screen point travels in wParam (x) and lParam (y) for the target's UI_WM_CAPTION_MENU
      // handler.
      PostMessageW(bar->target, UI_WM_CAPTION_MENU, static_cast<WPARAM>(point.x),
                   static_cast<LPARAM>(point.y));
      break;
    }
    case UI_CAPBTN_MINIMISE:
      PostMessageW(bar->target, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case UI_CAPBTN_MAXIMISE:
      // The command depends on the bar's own maximised flag, so the target must keep it current
      // through ui_titlebar_set_maximised.
      PostMessageW(bar->target, WM_SYSCOMMAND, bar->maximised ? SC_RESTORE : SC_MAXIMIZE, 0);
      break;
    default:
      PostMessageW(bar->target, WM_CLOSE, 0, 0);
      break;
  }
}

}  // namespace

ui_titlebar* ui_titlebar_create(HWND caption, int dpi, HWND target) {
  auto* bar = static_cast<ui_titlebar*>(ui_alloc(sizeof(ui_titlebar)));
  ui_panel_init(&bar->panel, caption, dpi, bar);
  bar->target = target;
  bar->active = true;
  for (int kind = 0; kind < 4; ++kind) {
    bar->buttons[kind] = ui_capbtn{bar, kind};
    bar->widgets[kind] =
        ui_panel_add(&bar->panel, 0, &bar->buttons[kind], PaintButton, ClickButton, nullptr);
  }
  // Gives the buttons a first placement at 1120 DIPs wide until the owner lays the bar out for its
  // real width.
  ui_titlebar_layout(bar, 1120.0f);
  return bar;
}

void ui_titlebar_destroy(ui_titlebar* bar) { std::free(bar); }

ui_panel* ui_titlebar_panel(ui_titlebar* bar) { return &bar->panel; }

void ui_titlebar_set_dpi(ui_titlebar* bar, int dpi) { ui_panel_set_dpi(&bar->panel, dpi); }

void ui_titlebar_layout(ui_titlebar* bar, float width) {
  // From the right: close, maximise, minimise, menu.
  for (int kind = 0; kind < 4; ++kind) {
    // Kind 3 (close) ends at the right edge and each lower kind is one 44-DIP button further left;
    // at width 1120 close spans 1076–1120 and menu 944–988.
    const float right = width - kButtonWidth * static_cast<float>(3 - kind);
    bar->widgets[kind]->rect = ui_rect{right - kButtonWidth, 0.0f, right, kBarHeight};
  }
  const float menuLeft = bar->widgets[UI_CAPBTN_MENU]->rect.left;
  // The title ends 12 DIPs left of the menu button but never left of 12, so a very narrow bar
  // gives an empty box instead of an inverted one.
  bar->title_box = ui_rect{12.0f, 0.0f, menuLeft - 12.0f > 12.0f ? menuLeft - 12.0f : 12.0f,
                           kBarHeight};
}

void ui_titlebar_set_title(ui_titlebar* bar, const char16_t* title) {
  if (title == nullptr) title = u"";
  size_t n = 0;
  while (n < UI_TITLE_MAX_UNITS + 1 && title[n] == bar->title[n] && title[n] != 0) ++n;
  // Stops here when the new text equals the stored one, so repeated identical titles cause no
  // repaint.
  if (n == UI_TITLE_MAX_UNITS + 1 || title[n] == bar->title[n]) return;
  size_t length = 0;
  while (length < UI_TITLE_MAX_UNITS && title[length] != 0) ++length;
  std::memcpy(bar->title, title, length * sizeof(char16_t));
  bar->title[length] = 0;
  InvalidateRect(CaptionWindow(bar), nullptr, FALSE);
}

void ui_titlebar_set_maximised(ui_titlebar* bar, bool maximised) {
  if (bar->maximised == maximised) return;
  bar->maximised = maximised;
  // Only the maximise button shows this state, so only its widget is repainted.
  ui_widget_invalidate(bar->widgets[UI_CAPBTN_MAXIMISE]);
}

void ui_titlebar_set_active(ui_titlebar* bar, bool active) {
  if (bar->active == active) return;
  bar->active = active;
  // The title colour and every glyph depend on the active flag, so the whole caption is repainted.
  InvalidateRect(CaptionWindow(bar), nullptr, FALSE);
}

void ui_titlebar_paint(ui_titlebar* bar, ui_d2d* d) {
  float width = 0.0f;
  float height = 0.0f;
  ui_d2d_size(d, &width, &height);
  ui_d2d_clear(d, ui_theme.caption_bg);
  // A one-pixel divider along the bottom of the render target.
  const ui_rect line{0.0f, height - 1.0f, width, height};
  ui_d2d_fill_rect(d, &line, ui_theme.divider);
  ui_d2d_text(d, bar->title, UI_FONT_TITLE, &bar->title_box, UI_ALIGN_LEADING,
              bar->active ? ui_theme.text : ui_theme.title_inactive);
  // The buttons are painted after the title so that they stay on top.
  ui_panel_paint(&bar->panel, d);
}

bool ui_titlebar_hit(ui_titlebar* bar, int x, int y) { return ui_panel_hits(&bar->panel, x, y); }

}  // namespace tsn
