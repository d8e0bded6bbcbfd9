// The Direct2D/DirectWrite render layer: the process-wide factories, text formats, typography
// and stroke style; one render surface per window (`ui_d2d`); the drawing primitives; images.
// Coordinates are DIPs; the target is made with the window's DPI.
#pragma once

#include <windows.h>

#include <d2d1.h>
#include <dwrite.h>

#include "gui/toolkit/Image.h"
#include "gui/toolkit/UiTypes.h"

namespace tsn {

inline constexpr int UI_FONT_BODY = 0;
inline constexpr int UI_FONT_TITLE = 1;
inline constexpr int UI_FONT_FIGURES = 2;

inline constexpr int UI_ALIGN_LEADING = 0;
inline constexpr int UI_ALIGN_CENTER = 1;
inline constexpr int UI_ALIGN_TRAILING = 2;

struct ui_d2d {
  HWND window;  // not owned
  int dpi;
  ID2D1HwndRenderTarget* target;  // absent until the first successful begin
  ID2D1SolidColorBrush* brush;
  float width;  // DIPs, after a successful begin
  float height;
  int pixel_width;  // of the target
  int pixel_height;
  ui_image* images;
};

// Process-wide state, on the UI thread.
void ui_d2d_global_init();
void ui_d2d_global_uninit();
ID2D1Factory* ui_d2d_factory();

ui_d2d* ui_d2d_create(HWND window, int dpi);
void ui_d2d_destroy(ui_d2d* d);
void ui_d2d_set_dpi(ui_d2d* d, int dpi);
void ui_d2d_invalidate_surface(ui_d2d* d);
bool ui_d2d_begin(ui_d2d* d);
// False when the frame was lost: the window must be invalidated and painted again.
bool ui_d2d_end(ui_d2d* d);
void ui_d2d_size(const ui_d2d* d, float* width, float* height);

void ui_d2d_clear(ui_d2d* d, ui_color color);
void ui_d2d_fill_rect(ui_d2d* d, const ui_rect* rect, ui_color color);
void ui_d2d_fill_round_rect(ui_d2d* d, const ui_rect* rect, float radius, ui_color color);
void ui_d2d_stroke_round_rect(ui_d2d* d, const ui_rect* rect, float radius, float width,
                              ui_color color);
void ui_d2d_fill_circle(ui_d2d* d, float cx, float cy, float r, ui_color color);
void ui_d2d_push_clip(ui_d2d* d, const ui_rect* rect);
void ui_d2d_pop_clip(ui_d2d* d);
// False when nothing was pushed (the ellipse could not be made): then there is no layer to pop.
bool ui_d2d_push_clip_circle(ui_d2d* d, const ui_rect* rect);
void ui_d2d_pop_layer(ui_d2d* d);
void ui_d2d_fill_geometry(ui_d2d* d, ID2D1Geometry* geometry, const D2D1_MATRIX_3X2_F* matrix,
                          ui_color color);
void ui_d2d_stroke_geometry(ui_d2d* d, ID2D1Geometry* geometry, const D2D1_MATRIX_3X2_F* matrix,
                            float width, ui_color color);
void ui_d2d_text(ui_d2d* d, const char16_t* text, int format, const ui_rect* rect, int align,
                 ui_color color);
float ui_d2d_text_width(const char16_t* text, int format);
// ui_d2d_text wrapped onto as many lines as the box is high; a text that needs more ends, on
// the last of them, with the longest beginning that fits followed by "…".
void ui_d2d_text_lines(ui_d2d* d, const char16_t* text, int format, const ui_rect* rect,
                       ui_color color);

bool ui_d2d_draw_image(ui_d2d* d, ui_image* image, const ui_rect* rect, float opacity);

// Shared with the render layer's own files.
D2D1_COLOR_F ui_d2d_color(ui_color color);
IDWriteFactory* ui_dwrite_factory();
IDWriteTextFormat* ui_text_format(int format);
IDWriteTypography* ui_typography();
ID2D1StrokeStyle* ui_stroke_style();

template <typename T>
void ui_release(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

}  // namespace tsn
