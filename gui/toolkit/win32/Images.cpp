/*
 * Creates, destroys and draws images for one surface. Each image keeps its pixels and is listed on
 * its owning surface, which drops their bitmaps whenever its target goes; a draw makes the bitmap
 * again from the pixels when it is missing.
 */
#include "gui/toolkit/win32/Render.h"

namespace tsn {

ui_image* ui_image_create(ui_d2d* d, const void* bgra, int width, int height, int stride) {
  if (d == nullptr) return nullptr;
  return ui_image_make(d, &d->images, bgra, width, height, stride);
}

void ui_image_destroy(ui_image* image) {
  if (image == nullptr) return;
  // Unlinked first so that the surface's list never keeps a freed image.
  if (image->owner != nullptr) ui_image_unlink(&image->owner->images, image);
  auto* bitmap = static_cast<ID2D1Bitmap*>(image->bitmap);
  ui_release(bitmap);
  image->bitmap = nullptr;
  ui_image_free(image);
}

bool ui_d2d_draw_image(ui_d2d* d, ui_image* image, const ui_rect* rect, float opacity) {
  // An image is only drawn on the surface that owns it, because its bitmap belongs to that
  // surface's target.
  if (image == nullptr || d->target == nullptr || image->pixels == nullptr || image->owner != d) {
    return false;
  }
  if (image->bitmap == nullptr) {
    const D2D1_BITMAP_PROPERTIES props{{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE},
                                       96.0f, 96.0f};
    ID2D1Bitmap* bitmap = nullptr;
    const D2D1_SIZE_U size{static_cast<UINT32>(image->width), static_cast<UINT32>(image->height)};
    // Rows are read as width × 4 bytes of packed BGRA. Alpha is ignored, so pixels draw opaque
    // apart from `opacity`.
    if (FAILED(d->target->CreateBitmap(size, image->pixels, static_cast<UINT32>(image->width) * 4,
                                       &props, &bitmap))) {
      return false;
    }
    image->bitmap = bitmap;
  }
  const D2D1_RECT_F destination{rect->left, rect->top, rect->right, rect->bottom};
  const D2D1_RECT_F source{0.0f, 0.0f, static_cast<float>(image->width),
                           static_cast<float>(image->height)};
  d->target->DrawBitmap(static_cast<ID2D1Bitmap*>(image->bitmap), &destination, opacity,
                        D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, &source);
  return true;
}

}  // namespace tsn
