// The caption strip of a frameless window: background, bottom line, title, and four caption
// buttons (menu, minimise, maximise/restore, close) as widgets of its own panel. A click posts
// the matching window command to the target window.
#pragma once

#include <windows.h>

#include "gui/toolkit/Panel.h"
#include "gui/toolkit/win32/Render.h"

namespace tsn {

inline constexpr UINT UI_WM_CAPTION_MENU = WM_APP + 4;
inline constexpr int UI_TITLE_MAX_UNITS = 511;

enum ui_capbtn_kind { UI_CAPBTN_MENU, UI_CAPBTN_MINIMISE, UI_CAPBTN_MAXIMISE, UI_CAPBTN_CLOSE };

struct ui_titlebar;

struct ui_capbtn {
  ui_titlebar* bar;
  int kind;
};

struct ui_titlebar {
  ui_panel panel;  // first: the title bar is its own panel
  HWND target;
  ui_capbtn buttons[4];
  ui_widget* widgets[4];
  ui_rect title_box;
  char16_t title[UI_TITLE_MAX_UNITS + 1];
  bool maximised;
  bool active;
};

ui_titlebar* ui_titlebar_create(HWND caption, int dpi, HWND target);
void ui_titlebar_destroy(ui_titlebar* bar);
ui_panel* ui_titlebar_panel(ui_titlebar* bar);
void ui_titlebar_set_dpi(ui_titlebar* bar, int dpi);
void ui_titlebar_layout(ui_titlebar* bar, float width);
void ui_titlebar_set_title(ui_titlebar* bar, const char16_t* title);
void ui_titlebar_set_maximised(ui_titlebar* bar, bool maximised);
void ui_titlebar_set_active(ui_titlebar* bar, bool active);
void ui_titlebar_paint(ui_titlebar* bar, ui_d2d* d);
bool ui_titlebar_hit(ui_titlebar* bar, int x, int y);

}  // namespace tsn
