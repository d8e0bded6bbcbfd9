// The vector icons: 27 small drawings on a 24-unit grid, built once as path geometries and drawn
// at any size and colour.
#pragma once

#include "gui/toolkit/UiTypes.h"
#include "gui/toolkit/win32/Render.h"

namespace tsn {

enum ui_icon {
  UI_ICON_PLAY,
  UI_ICON_PAUSE,
  UI_ICON_STOP,
  UI_ICON_PREV,
  UI_ICON_NEXT,
  UI_ICON_LAST,
  UI_ICON_VOLUME_HIGH,
  UI_ICON_VOLUME_LOW,
  UI_ICON_MUTE,
  UI_ICON_CAST,
  UI_ICON_FOCUS,
  UI_ICON_FULLSCREEN,
  UI_ICON_EXIT_FULLSCREEN,
  UI_ICON_LIST,
  UI_ICON_FOLDER,
  UI_ICON_FOLDER_OPEN,
  UI_ICON_ARCHIVE,
  UI_ICON_LOCK,
  UI_ICON_CHECK,
  UI_ICON_EYE,
  UI_ICON_EYE_OFF,
  UI_ICON_GLOBE,
  UI_ICON_MENU,
  UI_ICON_MINIMISE,
  UI_ICON_MAXIMISE,
  UI_ICON_RESTORE,
  UI_ICON_CLOSE,
  UI_ICON_COUNT
};

void ui_icons_init();
void ui_icons_uninit();
// Draws icon `index` `size` DIPs large, centred in `box`; an index above 26 draws nothing.
void ui_icon_draw(ui_d2d* d, int index, const ui_rect* box, float size, ui_color color);
// Whether icon `index` has a geometry for its fill and for its stroke pass.
bool ui_icon_has(int index, bool stroke);

}  // namespace tsn
