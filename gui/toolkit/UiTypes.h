// Basic records of the drawing toolkit: colours, rectangles in device-independent pixels, and the
// opaque handles that portable code passes around without looking inside.
#pragma once

#include <cstdint>

namespace tsn {

// 0xAARRGGBB.
using ui_color = uint32_t;

// Left, top, right, bottom in DIPs (96 per inch). Hit tests treat it as half-open.
struct ui_rect {
  float left;
  float top;
  float right;
  float bottom;
};

// A window handle as portable code sees it (an HWND on Windows).
using ui_hwnd = void*;

// One window's render surface (Windows only; portable code only passes it on).
struct ui_d2d;

// MulDiv: a × b / c rounded to the nearest integer, halves away from zero; c == 0 gives -1.
int ui_mul_div(int a, int b, int c);

}  // namespace tsn
