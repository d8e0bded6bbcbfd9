/*
 * Drawing primitives on a surface's current target, all painted through that surface's one solid
 * brush, which is recoloured for each call. They run between ui_d2d_begin and ui_d2d_end. Each
 * clip or layer pushed needs its matching pop, in reverse order.
 */
#include "gui/toolkit/win32/Render.h"

namespace tsn {
namespace {

// Recolours the shared brush and returns it. Every caller sets the colour just before its draw, so
// no colour carries over from one call to the next.
ID2D1Brush* Paint(ui_d2d* d, ui_color color) {
  const D2D1_COLOR_F c = ui_d2d_color(color);
  d->brush->SetColor(&c);
  return d->brush;
}

D2D1_RECT_F Rect(const ui_rect* r) { return D2D1_RECT_F{r->left, r->top, r->right, r->bottom}; }

const D2D1_MATRIX_3X2_F kIdentity{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

}  // namespace

void ui_d2d_clear(ui_d2d* d, ui_color color) {
  const D2D1_COLOR_F c = ui_d2d_color(color);
  d->target->Clear(&c);
}

void ui_d2d_fill_rect(ui_d2d* d, const ui_rect* rect, ui_color color) {
  const D2D1_RECT_F r = Rect(rect);
  d->target->FillRectangle(&r, Paint(d, color));
}

void ui_d2d_fill_round_rect(ui_d2d* d, const ui_rect* rect, float radius, ui_color color) {
  const D2D1_ROUNDED_RECT r{Rect(rect), radius, radius};
  d->target->FillRoundedRectangle(&r, Paint(d, color));
}

void ui_d2d_stroke_round_rect(ui_d2d* d, const ui_rect* rect, float radius, float width,
                              ui_color color) {
  const D2D1_ROUNDED_RECT r{Rect(rect), radius, radius};
  d->target->DrawRoundedRectangle(&r, Paint(d, color), width, nullptr);
}

void ui_d2d_fill_circle(ui_d2d* d, float cx, float cy, float r, ui_color color) {
  const D2D1_ELLIPSE e{{cx, cy}, r, r};
  d->target->FillEllipse(&e, Paint(d, color));
}

void ui_d2d_push_clip(ui_d2d* d, const ui_rect* rect) {
  const D2D1_RECT_F r = Rect(rect);
  // Aliased, so the clip edge snaps to whole pixels instead of blending.
  d->target->PushAxisAlignedClip(&r, D2D1_ANTIALIAS_MODE_ALIASED);
}

void ui_d2d_pop_clip(ui_d2d* d) { d->target->PopAxisAlignedClip(); }

bool ui_d2d_push_clip_circle(ui_d2d* d, const ui_rect* rect) {
  // The ellipse is inscribed in `rect`: a 20 × 10 box at (0, 0) gives centre (10, 5) and radii 10
  // and 5.
  const D2D1_ELLIPSE e{{(rect->left + rect->right) / 2.0f, (rect->top + rect->bottom) / 2.0f},
                       (rect->right - rect->left) / 2.0f, (rect->bottom - rect->top) / 2.0f};
  ID2D1EllipseGeometry* ellipse = nullptr;
  if (FAILED(ui_d2d_factory()->CreateEllipseGeometry(&e, &ellipse))) return false;
  // Content bounds of ±1e9 DIPs leave the layer effectively unbounded, so only the ellipse mask
  // clips.
  const D2D1_LAYER_PARAMETERS params{{-1e9f, -1e9f, 1e9f, 1e9f},
                                     ellipse,
                                     D2D1_ANTIALIAS_MODE_PER_PRIMITIVE,
                                     kIdentity,
                                     1.0f,
                                     nullptr,
                                     D2D1_LAYER_OPTIONS_NONE};
  d->target->PushLayer(&params, nullptr);
  ellipse->Release();
  return true;
}

void ui_d2d_pop_layer(ui_d2d* d) { d->target->PopLayer(); }

void ui_d2d_fill_geometry(ui_d2d* d, ID2D1Geometry* geometry, const D2D1_MATRIX_3X2_F* matrix,
                          ui_color color) {
  // The matrix applies to this draw only; the transform returns to identity afterwards, so later
  // primitives draw in plain DIPs.
  d->target->SetTransform(matrix);
  d->target->FillGeometry(geometry, Paint(d, color), nullptr);
  d->target->SetTransform(&kIdentity);
}

void ui_d2d_stroke_geometry(ui_d2d* d, ID2D1Geometry* geometry, const D2D1_MATRIX_3X2_F* matrix,
                            float width, ui_color color) {
  d->target->SetTransform(matrix);
  d->target->DrawGeometry(geometry, Paint(d, color), width, ui_stroke_style());
  d->target->SetTransform(&kIdentity);
}

}  // namespace tsn
