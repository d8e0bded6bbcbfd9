// Images drawn by a render surface: each holds its own packed copy of the caller's 32-bit BGRA
// pixels; the device bitmap made from it belongs to the surface and is made again after the
// surface was dropped. Images are listed on their surface so that it can release their bitmaps.
#pragma once

#include <cstdint>

#include "gui/toolkit/UiTypes.h"

namespace tsn {

struct ui_image {
  ui_d2d* owner;
  ui_image* next;  // in the owner's list
  void* bitmap;    // the surface's device bitmap (ID2D1Bitmap on Windows), made on first draw
  uint8_t* pixels; // width × height × 4 bytes, rows packed
  int width;
  int height;
};

// Windows only: a new image of `d` (null when d or the pixels are null, a side is not
// positive, or stride < width × 4).
ui_image* ui_image_create(ui_d2d* d, const void* bgra, int width, int height, int stride);
// Windows only: unlinks it from its surface, releases its bitmap and frees it; null is ignored.
void ui_image_destroy(ui_image* image);
int ui_image_width(const ui_image* image);
int ui_image_height(const ui_image* image);

// The portable halves of the above, on the surface's list head.
// A new image with packed pixels, put at the head of `*head`; null under the same rules.
ui_image* ui_image_make(ui_d2d* owner, ui_image** head, const void* bgra, int width, int height,
                        int stride);
// Takes the image out of `*head` when it is listed there.
void ui_image_unlink(ui_image** head, ui_image* image);
// The surface goes while images are still listed (their bitmaps already released): each loses
// its pixels, owner and link, with every pointer cleared, and stays with its holder, whose
// later destroy frees only the record.
void ui_image_detach_all(ui_image** head);
// Frees the pixels and the record (the bitmap must be released already).
void ui_image_free(ui_image* image);

}  // namespace tsn
