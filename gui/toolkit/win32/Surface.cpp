/*
 * Manages one window's render surface. ui_d2d_begin makes the target and brush lazily, at the
 * window's pixel size and DPI. They are dropped, together with the image bitmaps, on a resize, a
 * DPI change, an explicit invalidation or a failed frame. A frame runs from a successful
 * ui_d2d_begin to ui_d2d_end.
 */
#include <cstdlib>

#include "gui/toolkit/Log.h"
#include "gui/toolkit/win32/Render.h"

namespace tsn {
namespace {

// An EndDraw result that is handled by dropping the surface, without logging it.
constexpr HRESULT kRecreateTarget = static_cast<HRESULT>(0x8899000CL);

// Releases the target, its brush and the bitmaps of the listed images; keeps everything else.
void DropSurface(ui_d2d* d) {
  // The image pixels stay, so each bitmap is made again on its next draw.
  for (ui_image* image = d->images; image != nullptr; image = image->next) {
    auto* bitmap = static_cast<ID2D1Bitmap*>(image->bitmap);
    ui_release(bitmap);
    image->bitmap = nullptr;
  }
  ui_release(d->brush);
  ui_release(d->target);
}

}  // namespace

ui_d2d* ui_d2d_create(HWND window, int dpi) {
  auto* d = static_cast<ui_d2d*>(ui_alloc(sizeof(ui_d2d)));
  d->window = window;
  // A zero DPI falls back to 96, at which one DIP is one pixel.
  d->dpi = dpi != 0 ? dpi : 96;
  return d;
}

void ui_d2d_destroy(ui_d2d* d) {
  if (d == nullptr) return;
  DropSurface(d);
  if (d->images != nullptr) {
    ui_log("d2d: an image outlived its surface");
    ui_image_detach_all(&d->images);
  }
  std::free(d);
}

void ui_d2d_set_dpi(ui_d2d* d, int dpi) {
  // Dropping the surface makes the next begin create the target at the new DPI.
  if (dpi == 0 || dpi == d->dpi) return;
  d->dpi = dpi;
  DropSurface(d);
}

void ui_d2d_invalidate_surface(ui_d2d* d) { DropSurface(d); }

bool ui_d2d_begin(ui_d2d* d) {
  RECT client{};
  if (!GetClientRect(d->window, &client)) return false;
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // A zero-sized client area, as when the window is minimised, paints nothing and leaves the
  // target as it is.
  if (width <= 0 || height <= 0) return false;
  // A size change recreates the target rather than resizing it.
  if (d->target != nullptr && (width != d->pixel_width || height != d->pixel_height)) {
    DropSurface(d);
  }
  if (d->target == nullptr) {
    const D2D1_RENDER_TARGET_PROPERTIES props{
        D2D1_RENDER_TARGET_TYPE_DEFAULT,
        {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE},
        static_cast<float>(d->dpi),
        static_cast<float>(d->dpi),
        D2D1_RENDER_TARGET_USAGE_NONE,
        D2D1_FEATURE_LEVEL_DEFAULT};
    const D2D1_HWND_RENDER_TARGET_PROPERTIES hwndProps{
        d->window, {static_cast<UINT32>(width), static_cast<UINT32>(height)},
        D2D1_PRESENT_OPTIONS_NONE};
    const HRESULT hr = ui_d2d_factory()->CreateHwndRenderTarget(&props, &hwndProps, &d->target);
    if (FAILED(hr)) {
      d->target = nullptr;
      ui_log("cannot create a render target (hr 0x%08lx)", static_cast<unsigned long>(hr));
      return false;
    }
    const D2D1_COLOR_F white{1.0f, 1.0f, 1.0f, 1.0f};
    if (FAILED(d->target->CreateSolidColorBrush(&white, nullptr, &d->brush))) {
      d->brush = nullptr;
      DropSurface(d);
      return false;
    }
    d->pixel_width = width;
    d->pixel_height = height;
  }
  // DIP size from pixels: 1500 × 900 pixels at 144 DPI give 1000 × 600 DIPs.
  d->width = static_cast<float>(d->pixel_width) * 96.0f / static_cast<float>(d->dpi);
  d->height = static_cast<float>(d->pixel_height) * 96.0f / static_cast<float>(d->dpi);
  d->target->BeginDraw();
  return true;
}

bool ui_d2d_end(ui_d2d* d) {
  if (d->target == nullptr) return false;
  const HRESULT hr = d->target->EndDraw(nullptr, nullptr);
  if (SUCCEEDED(hr)) return true;
  if (hr != kRecreateTarget) {
    ui_log("EndDraw failed (hr 0x%08lx)", static_cast<unsigned long>(hr));
  }
  // Any failed frame drops the surface, and the next begin rebuilds it.
  DropSurface(d);
  return false;
}

void ui_d2d_size(const ui_d2d* d, float* width, float* height) {
  *width = d->width;
  *height = d->height;
}

}  // namespace tsn
