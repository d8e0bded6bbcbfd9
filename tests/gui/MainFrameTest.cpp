// The main window's frame in pixels: sizes at a DPI, the resize border, caption and client
// answers, and the maximised client rectangle.
#include <gtest/gtest.h>

#include "gui/windows/MainFrame.h"

namespace tsn {
namespace {

// Each row holds the 96 DPI metrics scaled by dpi/96, with halves rounded up: at 144 DPI (1.5×)
// 860 becomes 1290 and the 6-pixel border becomes 9; at 120 DPI (1.25×) the border is 7.5 and
// becomes 8; at 168 DPI (1.75×) it is 10.5 and becomes 11.
TEST(MainFrame, SizesAtEachDpi) {
  const struct {
    int dpi;
    MainFrameMetrics m;
  } cases[] = {
      {96, {860, 600, 640, 420, 32, 6}},
      {144, {1290, 900, 960, 630, 48, 9}},
      {120, {1075, 750, 800, 525, 40, 8}},  // 7.5 rounds up
      {168, {1505, 1050, 1120, 735, 56, 11}},  // 10.5 rounds up
  };
  // Each field is compared on its own, with the DPI streamed, so a failure names both the row and
  // the metric that differs.
  for (const auto& c : cases) {
    const MainFrameMetrics m = MainFrameMetricsAt(c.dpi);
    EXPECT_EQ(m.width, c.m.width) << c.dpi;
    EXPECT_EQ(m.height, c.m.height) << c.dpi;
    EXPECT_EQ(m.minWidth, c.m.minWidth) << c.dpi;
    EXPECT_EQ(m.minHeight, c.m.minHeight) << c.dpi;
    EXPECT_EQ(m.caption, c.m.caption) << c.dpi;
    EXPECT_EQ(m.border, c.m.border) << c.dpi;
  }
}

// The window spans x 100..1389 and y 50..949, the right and bottom edges being exclusive. The
// 9-pixel border therefore covers x 100..108 and 1381..1389, and y 50..58 and 941..949. A pixel
// inside two bands is a corner. The 48-pixel caption ends at client y 47, which is screen y 97.
TEST(MainFrame, HitRegions) {
  // A window at (100, 50) of 1290 × 900 pixels at 144 DPI: a border of 9 pixels, a caption
  // of 48 (client y is screen y − 50: the frameless window's client area is all of it).
  const PxRect window{100, 50, 1390, 950};
  // Each row gives one point, whether the window is maximised, and the answer expected from each
  // of the two hit functions.
  const struct {
    int x;
    int y;
    bool maximised;
    int frame;  // MainFrameHit
    int top;    // MainWindowHit
  } cases[] = {
      {100, 50, false, kHitTopLeft, kHitTopLeft},
      {108, 58, false, kHitTopLeft, kHitTopLeft},
      {109, 58, false, kHitTop, kHitTop},
      {109, 59, false, kHitNowhere, kHitCaption},
      {1381, 58, false, kHitTopRight, kHitTopRight},
      {1380, 58, false, kHitTop, kHitTop},
      {1381, 500, false, kHitRight, kHitRight},
      {1380, 500, false, kHitNowhere, kHitClient},
      {100, 500, false, kHitLeft, kHitLeft},
      {100, 941, false, kHitBottomLeft, kHitBottomLeft},
      {700, 941, false, kHitBottom, kHitBottom},
      {700, 940, false, kHitNowhere, kHitClient},
      {1389, 949, false, kHitBottomRight, kHitBottomRight},
      {700, 97, false, kHitNowhere, kHitCaption},
      {700, 98, false, kHitNowhere, kHitClient},
      // Maximised: no resize border; the edge is caption or client.
      {100, 50, true, kHitNowhere, kHitCaption},
      {1389, 500, true, kHitNowhere, kHitClient},
      {700, 949, true, kHitNowhere, kHitClient},
  };
  for (const auto& c : cases) {
    // MainFrameHit reports only the resize border and answers nowhere elsewhere. MainWindowHit
    // also takes the client y, here screen y minus the window top of 50, and turns that nowhere
    // into caption or client.
    EXPECT_EQ(MainFrameHit(window, c.x, c.y, 144, c.maximised), c.frame) << c.x << "," << c.y;
    EXPECT_EQ(MainWindowHit(window, c.x, c.y, c.y - 50, 144, c.maximised), c.top)
        << c.x << "," << c.y;
  }
  // 96 DPI: 6-pixel border, 32-pixel caption.
  const PxRect small{0, 0, 860, 600};
  // At 96 DPI the border is 6 pixels wide, so x 5 is still on the left edge and x 6 is not. The
  // caption ends at client y 31.
  EXPECT_EQ(MainFrameHit(small, 5, 300, 96, false), kHitLeft);
  EXPECT_EQ(MainFrameHit(small, 6, 300, 96, false), kHitNowhere);
  EXPECT_EQ(MainWindowHit(small, 400, 31, 31, 96, false), kHitCaption);
  EXPECT_EQ(MainWindowHit(small, 400, 32, 32, 96, false), kHitClient);
}

// A resize-border answer becomes transparent whatever the two flags are. For a point off the
// border, the first flag gives client even when the second is also set. The second flag alone
// gives transparent, and neither flag gives client.
TEST(MainFrame, ChildAnswers) {
  // Frame first (the parent resizes), then widgets, then caption transparent / content client.
  EXPECT_EQ(MainChildHit(kHitLeft, true, false), kHitTransparent);
  EXPECT_EQ(MainChildHit(kHitTop, false, true), kHitTransparent);
  EXPECT_EQ(MainChildHit(kHitNowhere, true, true), kHitClient);
  EXPECT_EQ(MainChildHit(kHitNowhere, false, true), kHitTransparent);
  EXPECT_EQ(MainChildHit(kHitNowhere, false, false), kHitClient);
}

// Each axis of the window is first cut to the size of the work area, then moved without resizing
// until it lies inside. For example, 1075×750 at (26, 26) on a 1366×728 work area keeps its width
// and left edge, is cut to 728 high and moves to top 0. The last case moves a window at x −1500
// right by 220 to the work area's left edge at −1280.
TEST(MainFrame, FirstPlacementStaysInsideTheWorkArea) {
  const struct {
    const char* what;
    PxRect window;
    PxRect work;
    PxRect placed;
  } cases[] = {
      {"fits where it is", {100, 50, 960, 650}, {0, 0, 1280, 760}, {100, 50, 960, 650}},
      {"144 DPI on 1280 x 800: shrunk to the screen", {26, 26, 1316, 926}, {0, 0, 1280, 800},
       {0, 0, 1280, 800}},
      {"125 % on 1366 x 768 above a taskbar of 40", {26, 26, 1101, 776}, {0, 0, 1366, 728},
       {26, 0, 1101, 728}},
      {"moved back from the right and bottom", {900, 500, 1760, 1100}, {0, 0, 1920, 1040},
       {900, 440, 1760, 1040}},
      {"a work area beside a taskbar on the left", {0, 0, 860, 600}, {60, 0, 1280, 800},
       {60, 0, 920, 600}},
      {"a second monitor left of the first", {-1500, 100, -640, 700}, {-1280, 0, 0, 1024},
       {-1280, 100, -420, 700}},
  };
  for (const auto& c : cases) {
    const PxRect r = MainFirstPlacement(c.window, c.work);
    EXPECT_EQ(r.left, c.placed.left) << c.what;
    EXPECT_EQ(r.top, c.placed.top) << c.what;
    EXPECT_EQ(r.right, c.placed.right) << c.what;
    EXPECT_EQ(r.bottom, c.placed.bottom) << c.what;
  }
}

// Each edge of the proposed rectangle moves inward by 8, leaving the 1280×800 screen. An auto-hide
// edge then gives one pixel back on that side, so a taskbar hidden there can still be reached.
TEST(MainFrame, MaximisedClientRectangle) {
  const PxRect proposed{-8, -8, 1288, 808};  // frame 4 + padded 4 outside a 1280 × 800 screen
  const struct {
    AutoHideEdge edge;
    PxRect r;
  } cases[] = {
      {AutoHideEdge::None, {0, 0, 1280, 800}},  {AutoHideEdge::Bottom, {0, 0, 1280, 799}},
      {AutoHideEdge::Top, {0, 1, 1280, 800}},   {AutoHideEdge::Left, {1, 0, 1280, 800}},
      {AutoHideEdge::Right, {0, 0, 1279, 800}},
  };
  for (const auto& c : cases) {
    // The first and third values come off the left and right edges, and the second and third off
    // the top and bottom.
    const PxRect r = MaximisedClientRect(proposed, 4, 4, 4, c.edge);
    EXPECT_EQ(r.left, c.r.left);
    EXPECT_EQ(r.top, c.r.top);
    EXPECT_EQ(r.right, c.r.right);
    EXPECT_EQ(r.bottom, c.r.bottom);
  }
  // With uneven values the left moves in by 3+1=4 and the top by 5+1=6. The right becomes 100−4=96
  // and the bottom 100−6=94.
  const PxRect uneven = MaximisedClientRect({0, 0, 100, 100}, 3, 5, 1, AutoHideEdge::None);
  EXPECT_EQ(uneven.left, 4);
  EXPECT_EQ(uneven.top, 6);
  EXPECT_EQ(uneven.right, 96);
  EXPECT_EQ(uneven.bottom, 94);
}

}  // namespace
}  // namespace tsn
