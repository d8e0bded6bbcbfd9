// The widget panel: up to 64 rectangular widgets of one window, fed with that window's mouse
// messages (client pixels), turned into hover, press, drag and click callbacks, with a hover
// fade animated by timer 2 every 16 ms. Widgets draw themselves through their paint callback.
#pragma once

#include <cstdint>

#include "gui/toolkit/UiTypes.h"

namespace tsn {

inline constexpr uint32_t UI_WIDGET_HOVER = 0x1;
inline constexpr uint32_t UI_WIDGET_PRESSED = 0x2;
inline constexpr uint32_t UI_WIDGET_DISABLED = 0x4;
inline constexpr uint32_t UI_WIDGET_HIDDEN = 0x8;
inline constexpr uint32_t UI_WIDGET_DRAG = 0x10;

inline constexpr int UI_PANEL_MAX_WIDGETS = 64;
inline constexpr unsigned UI_PANEL_FADE_TIMER = 2;
inline constexpr unsigned UI_PANEL_FADE_MS = 16;
inline constexpr float UI_PANEL_FADE_STEP = 2.0f / 15.0f;

struct ui_panel;
struct ui_widget;

using ui_paint_fn = void (*)(ui_widget* widget, ui_d2d* d);
using ui_click_fn = void (*)(ui_widget* widget);
// x, y relative to the widget's top-left corner in DIPs; `end` on release or capture loss.
using ui_drag_fn = void (*)(ui_widget* widget, float x, float y, bool end);
using ui_hover_move_fn = void (*)(ui_widget* widget, float x, float y);
using ui_hover_leave_fn = void (*)(ui_widget* widget);

struct ui_widget {
  ui_panel* panel;
  ui_rect rect;
  uint32_t flags;
  void* user;
  float fade;  // hover fade, 0 to 1
  ui_paint_fn paint;
  ui_click_fn click;
  ui_drag_fn drag;
  ui_hover_move_fn hover_move;
  ui_hover_leave_fn hover_leave;
};

struct ui_panel {
  ui_hwnd window;
  int dpi;
  void* user;
  ui_widget widgets[UI_PANEL_MAX_WIDGETS];
  int count;
  int hover;    // index, −1 for none
  int pressed;  // index, −1 for none
  float x;      // last pointer position in DIPs
  float y;
  bool timer_running;
  bool tracking;
};

void ui_panel_init(ui_panel* panel, ui_hwnd window, int dpi, void* user);
// Null when the panel is full.
ui_widget* ui_panel_add(ui_panel* panel, uint32_t flags, void* user, ui_paint_fn paint,
                        ui_click_fn click, ui_drag_fn drag);
void ui_panel_set_dpi(ui_panel* panel, int dpi);
void ui_widget_set_flag(ui_widget* widget, uint32_t flag, bool on);
void ui_widget_invalidate(ui_widget* widget);
void ui_panel_paint(ui_panel* panel, ui_d2d* d);
bool ui_panel_hits(ui_panel* panel, int x, int y);

void ui_panel_mouse_move(ui_panel* panel, int x, int y);
void ui_panel_mouse_leave(ui_panel* panel);
void ui_panel_mouse_down(ui_panel* panel, int x, int y);
void ui_panel_mouse_up(ui_panel* panel, int x, int y);
void ui_panel_capture_lost(ui_panel* panel);
void ui_panel_tick(ui_panel* panel);

}  // namespace tsn
