// The main window's frame rules in pixels: its sizes at a DPI, which part of the frameless
// window a point falls on, and the client rectangle of the maximised window.
#pragma once

namespace tsn {

// Hit-test answers, with the values of the Win32 HT codes.
enum MainHit : int {
  kHitTransparent = -1,
  kHitNowhere = 0,  // inside, away from the resize border
  kHitClient = 1,
  kHitCaption = 2,
  kHitLeft = 10,
  kHitRight = 11,
  kHitTop = 12,
  kHitTopLeft = 13,
  kHitTopRight = 14,
  kHitBottom = 15,
  kHitBottomLeft = 16,
  kHitBottomRight = 17,
};

struct PxRect {
  int left;
  int top;
  int right;
  int bottom;
};

// truncate(dips × dpi / 96 + 0.5).
int MainPixels(int dips, int dpi);

struct MainFrameMetrics {
  int width;      // first size
  int height;
  int minWidth;   // minimum tracking size
  int minHeight;
  int caption;    // caption strip height
  int border;     // resize border inside the window rectangle
};
MainFrameMetrics MainFrameMetricsAt(int dpi);

// Where the window first goes: `window` (its first size at the place the system chose) made no
// larger than the work area of its monitor and moved so that all of it lies inside, so that the
// status line at its bottom is never off the screen or under the taskbar.
PxRect MainFirstPlacement(const PxRect& window, const PxRect& work);

// The resize border of the window rectangle (screen pixels); kHitNowhere in the middle and
// always when maximised.
int MainFrameHit(const PxRect& window, int x, int y, int dpi, bool maximised);
// The top-level window's answer: the resize border first, then the caption strip above
// client y = caption height, the client area below.
int MainWindowHit(const PxRect& window, int x, int y, int clientY, int dpi, bool maximised);
// A child's answer: a point on the top-level window's resize border is transparent; a point
// on a widget (or during a press) is client; elsewhere the caption is transparent (the parent
// answers caption there) and the content is client.
int MainChildHit(int frameHit, bool onWidget, bool caption);

// Where a monitor's auto-hiding taskbar sits, of the edges asked in the order bottom, top,
// left, right.
enum class AutoHideEdge { None, Bottom, Top, Left, Right };
// The maximised window's client rectangle: the proposed one inset by the frame metrics (frameX
// + padded left and right, frameY + padded top and bottom), then one pixel given up toward an
// auto-hiding taskbar so that it can still be revealed.
PxRect MaximisedClientRect(const PxRect& proposed, int frameX, int frameY, int padded,
                           AutoHideEdge edge);

}  // namespace tsn
