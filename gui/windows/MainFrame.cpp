/*
 * Computes the main window's frame geometry in pixels. Sizes are DIP constants scaled by
 * MainPixels. First placement shrinks and shifts the window into its monitor's work area. Hit
 * testing splits the window into a 3×3 grid of border cells, then caption or client. The maximised
 * client rectangle is inset by the frame metrics and pulled back one pixel from an auto-hiding
 * taskbar.
 */
#include "gui/windows/MainFrame.h"

#include <algorithm>

namespace tsn {

int MainPixels(int dips, int dpi) {
  // Rounds to nearest: 860 DIPs is 1290 pixels at 144 dpi and 1075 at 120 dpi.
  return static_cast<int>(static_cast<double>(dips) * dpi / 96.0 + 0.5);
}

MainFrameMetrics MainFrameMetricsAt(int dpi) {
  return MainFrameMetrics{MainPixels(860, dpi), MainPixels(600, dpi), MainPixels(640, dpi),
                          MainPixels(420, dpi), MainPixels(32, dpi),  MainPixels(6, dpi)};
}

PxRect MainFirstPlacement(const PxRect& window, const PxRect& work) {
  // The size is capped at the work area, so the clamp bounds below satisfy lo ≤ hi for any
  // non-negative work area.
  const int width = std::max(0, std::min(window.right - window.left, work.right - work.left));
  const int height = std::max(0, std::min(window.bottom - window.top, work.bottom - work.top));
  const int left = std::clamp(window.left, work.left, work.right - width);
  // A 900-pixel-high window at top 300 in a work area 0–1040 is moved up to top 140 so that its
  // bottom lands at 1040.
  const int top = std::clamp(window.top, work.top, work.bottom - height);
  return PxRect{left, top, left + width, top + height};
}

int MainFrameHit(const PxRect& window, int x, int y, int dpi, bool maximised) {
  if (maximised) return kHitNowhere;
  const int border = MainPixels(6, dpi);
  // At 96 dpi the border is 6 pixels, so x within 6 pixels of either side picks column 0 or 2, and
  // the same rule picks the row; the middle cell is kHitNowhere.
  const int column = x < window.left + border ? 0 : (x >= window.right - border ? 2 : 1);
  const int row = y < window.top + border ? 0 : (y >= window.bottom - border ? 2 : 1);
  static const int kHits[3][3] = {{kHitTopLeft, kHitTop, kHitTopRight},
                                  {kHitLeft, kHitNowhere, kHitRight},
                                  {kHitBottomLeft, kHitBottom, kHitBottomRight}};
  return kHits[row][column];
}

int MainWindowHit(const PxRect& window, int x, int y, int clientY, int dpi, bool maximised) {
  const int frame = MainFrameHit(window, x, y, dpi, maximised);
  if (frame != kHitNowhere) return frame;
  // The 32-DIP caption is tested in client pixels: at 144 dpi client y 0–47 is caption.
  return clientY < MainPixels(32, dpi) ? kHitCaption : kHitClient;
}

int MainChildHit(int frameHit, bool onWidget, bool caption) {
  // Border points pass through the child so that the top-level window can answer resize.
  if (frameHit != kHitNowhere) return kHitTransparent;
  if (onWidget) return kHitClient;
  return caption ? kHitTransparent : kHitClient;
}

PxRect MaximisedClientRect(const PxRect& proposed, int frameX, int frameY, int padded,
                           AutoHideEdge edge) {
  // Proposed 0,0,1920,1080 with frameX 8, frameY 8 and padded 4 gives 12,12,1908,1068.
  PxRect r{proposed.left + frameX + padded, proposed.top + frameY + padded,
           proposed.right - frameX - padded, proposed.bottom - frameY - padded};
  switch (edge) {
    // With an auto-hiding taskbar at the bottom that becomes 12,12,1908,1067.
    case AutoHideEdge::Bottom: --r.bottom; break;
    case AutoHideEdge::Top: ++r.top; break;
    case AutoHideEdge::Left: ++r.left; break;
    case AutoHideEdge::Right: --r.right; break;
    case AutoHideEdge::None: break;
  }
  return r;
}

}  // namespace tsn
