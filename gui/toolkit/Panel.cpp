/*
 * Turns a window's pixel mouse messages into widget hover, press, drag and click callbacks, and
 * drives the hover fade. Positions are converted to DIPs and hit-tested in index order, so the
 * lowest-index enabled, visible widget with a click or drag callback wins. hover and pressed hold
 * widget indices. While a widget is pressed, moves go only to its drag callback and hover stays
 * frozen until mouse-up or capture loss. Each flag or fade change invalidates the widget, and
 * UpdateTimer keeps the fade timer running only while some fade is off its target; ui_panel_tick
 * steps those fades.
 */
#include "gui/toolkit/Panel.h"

#include <cmath>
#include <cstring>

#include "gui/toolkit/WindowOps.h"

namespace tsn {
namespace {

// A fade within this distance of its target counts as settled.
constexpr float kFadeEpsilon = 0.001f;

bool HitTestable(const ui_widget& w) {
  // Only enabled, visible widgets with a click or drag callback take hits; all others let the
  // pointer pass through.
  return (w.flags & (UI_WIDGET_DISABLED | UI_WIDGET_HIDDEN)) == 0 &&
         (w.click != nullptr || w.drag != nullptr);
}

bool Contains(const ui_rect& r, float x, float y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// Converts pixels to DIPs: 150 px at 144 dpi is 100 DIP.
float ToDip(int v, int dpi) { return static_cast<float>(v) * 96.0f / static_cast<float>(dpi); }

int HitIndex(const ui_panel* panel, float x, float y) {
  for (int i = 0; i < panel->count; ++i) {
    const ui_widget& w = panel->widgets[i];
    if (HitTestable(w) && Contains(w.rect, x, y)) return i;
  }
  return -1;
}

float Target(const ui_widget& w) { return (w.flags & UI_WIDGET_HOVER) != 0 ? 1.0f : 0.0f; }

bool Animating(const ui_panel* panel) {
  for (int i = 0; i < panel->count; ++i) {
    const ui_widget& w = panel->widgets[i];
    if (std::fabs(w.fade - Target(w)) > kFadeEpsilon) return true;
  }
  return false;
}

void UpdateTimer(ui_panel* panel) {
  const bool animating = Animating(panel);
  // Comparing with timer_running means the timer is set or killed only when the animating state
  // changes, not on every call.
  if (animating && !panel->timer_running) {
    ui_ops().set_timer(panel->window, UI_PANEL_FADE_TIMER, UI_PANEL_FADE_MS);
    panel->timer_running = true;
  } else if (!animating && panel->timer_running) {
    ui_ops().kill_timer(panel->window, UI_PANEL_FADE_TIMER);
    panel->timer_running = false;
  }
}

// Sets or clears flag bits; true when they changed (the widget is then invalidated).
bool ChangeFlag(ui_widget* w, uint32_t flag, bool on) {
  const uint32_t flags = on ? (w->flags | flag) : (w->flags & ~flag);
  if (flags == w->flags) return false;
  w->flags = flags;
  ui_widget_invalidate(w);
  return true;
}

void SetHover(ui_panel* panel, int index) {
  if (index == panel->hover) return;
  if (panel->hover >= 0) {
    // The old widget loses its hover flag before its hover_leave runs, and then the new one gains
    // it. The timer is rechecked because both fades now have new targets.
    ui_widget* old = &panel->widgets[panel->hover];
    ChangeFlag(old, UI_WIDGET_HOVER, false);
    if (old->hover_leave != nullptr) old->hover_leave(old);
  }
  panel->hover = index;
  if (index >= 0) ChangeFlag(&panel->widgets[index], UI_WIDGET_HOVER, true);
  UpdateTimer(panel);
}

void Drag(ui_widget* w, float x, float y, bool end) {
  if (w->drag != nullptr) w->drag(w, x - w->rect.left, y - w->rect.top, end);
}

}  // namespace

void ui_panel_init(ui_panel* panel, ui_hwnd window, int dpi, void* user) {
  std::memset(static_cast<void*>(panel), 0, sizeof *panel);
  panel->window = window;
  panel->dpi = dpi;
  panel->user = user;
  panel->hover = -1;
  panel->pressed = -1;
}

ui_widget* ui_panel_add(ui_panel* panel, uint32_t flags, void* user, ui_paint_fn paint,
                        ui_click_fn click, ui_drag_fn drag) {
  if (panel->count >= UI_PANEL_MAX_WIDGETS) return nullptr;
  // Widgets keep the order they were added in, which is also the hit-test and paint order. A fresh
  // widget starts with an empty rect, fade 0 and no hover callbacks.
  ui_widget* w = &panel->widgets[panel->count++];
  *w = ui_widget{};
  w->panel = panel;
  w->flags = flags;
  w->user = user;
  w->paint = paint;
  w->click = click;
  w->drag = drag;
  return w;
}

void ui_panel_set_dpi(ui_panel* panel, int dpi) { panel->dpi = dpi; }

void ui_widget_set_flag(ui_widget* widget, uint32_t flag, bool on) {
  ChangeFlag(widget, flag, on);
}

void ui_widget_invalidate(ui_widget* widget) {
  const ui_panel* panel = widget->panel;
  const float scale = static_cast<float>(panel->dpi) / 96.0f;
  const ui_rect& r = widget->rect;
  // Scales DIPs to pixels, rounds outward and widens the area by one pixel on each side, so partly
  // covered edge pixels are repainted. A left of 10.5 DIP at 120 dpi gives floor(13.125) − 1 = 12.
  ui_ops().invalidate(panel->window, static_cast<int>(std::floor(r.left * scale)) - 1,
                      static_cast<int>(std::floor(r.top * scale)) - 1,
                      static_cast<int>(std::ceil(r.right * scale)) + 1,
                      static_cast<int>(std::ceil(r.bottom * scale)) + 1);
}

void ui_panel_paint(ui_panel* panel, ui_d2d* d) {
  for (int i = 0; i < panel->count; ++i) {
    ui_widget* w = &panel->widgets[i];
    // Paints in add order; hidden widgets are skipped, but disabled ones still draw.
    if ((w->flags & UI_WIDGET_HIDDEN) == 0 && w->paint != nullptr) w->paint(w, d);
  }
}

bool ui_panel_hits(ui_panel* panel, int x, int y) {
  // While a press is held, every point counts as a hit.
  if (panel->pressed >= 0) return true;
  return HitIndex(panel, ToDip(x, panel->dpi), ToDip(y, panel->dpi)) >= 0;
}

void ui_panel_mouse_move(ui_panel* panel, int x, int y) {
  // Asks for a leave notification and stores track_leave's result, so the request is repeated only
  // after a leave or a failed request.
  if (!panel->tracking) panel->tracking = ui_ops().track_leave(panel->window);
  panel->x = ToDip(x, panel->dpi);
  panel->y = ToDip(y, panel->dpi);
  // During a press, moves only drive the pressed widget's drag, and hover stays where it was.
  if (panel->pressed >= 0) {
    Drag(&panel->widgets[panel->pressed], panel->x, panel->y, false);
    return;
  }
  SetHover(panel, HitIndex(panel, panel->x, panel->y));
  // hover_move gets the position relative to the hovered widget's top-left corner.
  if (panel->hover >= 0) {
    ui_widget* w = &panel->widgets[panel->hover];
    if (w->hover_move != nullptr) w->hover_move(w, panel->x - w->rect.left, panel->y - w->rect.top);
  }
}

void ui_panel_mouse_leave(ui_panel* panel) {
  panel->tracking = false;
  if (panel->pressed < 0) SetHover(panel, -1);
}

void ui_panel_mouse_down(ui_panel* panel, int x, int y) {
  panel->x = ToDip(x, panel->dpi);
  panel->y = ToDip(y, panel->dpi);
  const int hit = HitIndex(panel, panel->x, panel->y);
  // A press outside every hittable widget is ignored: nothing is pressed and the mouse is not
  // captured.
  if (hit < 0) return;
  panel->pressed = hit;
  ui_widget* w = &panel->widgets[hit];
  ui_ops().set_capture(panel->window);
  ChangeFlag(w, UI_WIDGET_PRESSED, true);
  // A drag widget gets its first drag call at the press point.
  if ((w->flags & UI_WIDGET_DRAG) != 0) Drag(w, panel->x, panel->y, false);
}

void ui_panel_mouse_up(ui_panel* panel, int x, int y) {
  if (panel->pressed < 0) return;
  ui_widget* w = &panel->widgets[panel->pressed];
  // pressed is cleared first, so the callbacks and SetHover below run with no press in progress.
  panel->pressed = -1;
  panel->x = ToDip(x, panel->dpi);
  panel->y = ToDip(y, panel->dpi);
  ui_ops().release_capture();
  ChangeFlag(w, UI_WIDGET_PRESSED, false);
  const int hit = HitIndex(panel, panel->x, panel->y);
  if ((w->flags & UI_WIDGET_DRAG) != 0) {
    Drag(w, panel->x, panel->y, true);
  } else if (w->click != nullptr && hit >= 0 && &panel->widgets[hit] == w) {
    w->click(w);
  }
  // Hover was frozen during the press, so it is recomputed at the release point.
  SetHover(panel, HitIndex(panel, panel->x, panel->y));
}

void ui_panel_capture_lost(ui_panel* panel) {
  if (panel->pressed < 0) return;
  ui_widget* w = &panel->widgets[panel->pressed];
  panel->pressed = -1;
  ChangeFlag(w, UI_WIDGET_PRESSED, false);
  // A drag ends at the last known DIP position, and hover is then cleared.
  if ((w->flags & UI_WIDGET_DRAG) != 0) Drag(w, panel->x, panel->y, true);
  SetHover(panel, -1);
}

void ui_panel_tick(ui_panel* panel) {
  for (int i = 0; i < panel->count; ++i) {
    ui_widget* w = &panel->widgets[i];
    const float target = Target(*w);
    if (std::fabs(w->fade - target) <= kFadeEpsilon) {
      w->fade = target;
      continue;
    }
    // Each 16 ms tick moves the fade by 2/15, so going from 0 to 1 takes 8 ticks: 7 steps reach
    // about 0.93, and the eighth is clamped to 1.
    float next = target > w->fade ? w->fade + UI_PANEL_FADE_STEP : w->fade - UI_PANEL_FADE_STEP;
    next = next < 0.0f ? 0.0f : (next > 1.0f ? 1.0f : next);
    // A step that lands within the tolerance ends the fade on its target exactly, so the timer
    // never stops with a fade a rounding error away from it.
    if (std::fabs(next - target) <= kFadeEpsilon) next = target;
    w->fade = next;
    ui_widget_invalidate(w);
  }
  // Stops the timer once every fade has reached its target exactly.
  UpdateTimer(panel);
}

}  // namespace tsn
