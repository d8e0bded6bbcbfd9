/*
 * Keeps packed BGRA copies of caller pixels on a surface's singly linked image list. ui_image_make
 * copies the pixels and pushes the image at the head, and ui_image_unlink takes one entry out.
 * ui_image_detach_all empties the list when the surface goes, leaving the records with their
 * holders. ui_image_free releases the pixels and the record.
 */
#include "gui/toolkit/Image.h"

#include <cstdlib>
#include <cstring>

#include "gui/toolkit/Log.h"

namespace tsn {

ui_image* ui_image_make(ui_d2d* owner, ui_image** head, const void* bgra, int width, int height,
                        int stride) {
  if (owner == nullptr || bgra == nullptr || width <= 0 || height <= 0) return nullptr;
  // The row width is computed in 64 bits, so width × 4 cannot overflow int before the stride
  // check.
  const int64_t row = static_cast<int64_t>(width) * 4;
  if (stride < row) return nullptr;
  auto* image = static_cast<ui_image*>(ui_alloc(sizeof(ui_image)));
  const size_t total = static_cast<size_t>(row) * static_cast<size_t>(height);
  image->pixels = static_cast<uint8_t*>(ui_alloc(total));
  const auto* source = static_cast<const uint8_t*>(bgra);
  // A packed source is copied in one block. Padded rows are copied one at a time, for example
  // width 10 with stride 48 copies 40 of each 48 bytes.
  if (stride == row) {
    std::memcpy(image->pixels, source, total);
  } else {
    for (int y = 0; y < height; ++y) {
      std::memcpy(image->pixels + static_cast<size_t>(row) * static_cast<size_t>(y),
                  source + static_cast<size_t>(stride) * static_cast<size_t>(y),
                  static_cast<size_t>(row));
    }
  }
  image->width = width;
  image->height = height;
  image->owner = owner;
  image->next = *head;
  *head = image;
  return image;
}

void ui_image_unlink(ui_image** head, ui_image* image) {
  // Walks the addresses of the links, so the head and inner nodes are unlinked the same way; an
  // image not on the list is left untouched.
  for (ui_image** link = head; *link != nullptr; link = &(*link)->next) {
    if (*link == image) {
      *link = image->next;
      image->next = nullptr;
      return;
    }
  }
}

void ui_image_detach_all(ui_image** head) {
  ui_image* image = *head;
  *head = nullptr;
  while (image != nullptr) {
    ui_image* next = image->next;
    std::free(image->pixels);
    image->pixels = nullptr;
    image->bitmap = nullptr;
    image->owner = nullptr;
    image->next = nullptr;
    image = next;
  }
}

void ui_image_free(ui_image* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  std::free(image);
}

int ui_image_width(const ui_image* image) { return image != nullptr ? image->width : 0; }

int ui_image_height(const ui_image* image) { return image != nullptr ? image->height : 0; }

}  // namespace tsn
