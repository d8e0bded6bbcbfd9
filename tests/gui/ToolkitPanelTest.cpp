/*
 * Drives ui_panel through mouse, capture, timer and DPI calls while RecordingWindowOps records the
 * window calls the panel makes. The panel's user pointer is the fixture, so the plain callbacks
 * append Events to events_. Each widget's user pointer is its name. hover and pressed are indices
 * in add order: a 0, b 1, drag 2, disabled 3, hidden 4, inert 5, where -1 means none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/toolkit/Panel.h"
#include "tests/gui/RecordingWindowOps.h"

namespace tsn {
namespace {

// One callback call. x, y and end are filled only for drag callbacks.
struct Event {
  std::string what;
  float x = 0;
  float y = 0;
  bool end = false;
};

// Widgets of one window at 96 DPI (pixels = DIPs): two overlapping buttons (click only), a drag
// handle (click and drag), and widgets that must never be hit.
class ToolkitPanel : public ::testing::Test {
 protected:
  ToolkitPanel() {
    // The fixture is passed as the panel's user pointer, so the static Events can reach events_.
    ui_panel_init(&panel_, window_, 96, this);
    a_ = Add(0, {10, 10, 50, 30}, "a");
    b_ = Add(0, {40, 20, 80, 40}, "b");
    drag_ = Add(UI_WIDGET_DRAG, {100, 0, 120, 100}, "drag");
    disabled_ = Add(UI_WIDGET_DISABLED, {0, 50, 20, 70}, "disabled");
    hidden_ = Add(UI_WIDGET_HIDDEN, {20, 50, 40, 70}, "hidden");
    // The inert widget has no callbacks and is given a rect at x 40–60, y 50–70.
    inert_ = ui_panel_add(&panel_, 0, nullptr, nullptr, nullptr, nullptr);
    inert_->rect = {40, 50, 60, 70};
    ops_.Clear();
  }

  static std::vector<Event>& Events(ui_widget* w) {
    return static_cast<ToolkitPanel*>(w->panel->user)->events_;
  }
  ui_widget* Add(uint32_t flags, ui_rect rect, const char* name) {
    // The name is cast to a non-const pointer to serve as user data, and it is only read back.
    // Only DRAG widgets get a drag callback; the others get a null one.
    ui_widget* added = ui_panel_add(
        &panel_, flags, const_cast<char*>(name), nullptr,
        [](ui_widget* w) {
          Events(w).push_back({std::string("click ") + static_cast<char*>(w->user)});
        },
        (flags & UI_WIDGET_DRAG) == 0
            ? ui_drag_fn{nullptr}
            : [](ui_widget* w, float x, float y, bool end) {
                Events(w).push_back(
                    {std::string("drag ") + static_cast<char*>(w->user), x, y, end});
              });
    // Rects are left, top, right, bottom in DIPs, set after adding.
    added->rect = rect;
    return added;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.what);
    return names;
  }

  test::RecordingWindowOps ops_;
  int windowStorage_ = 0;
  ui_hwnd window_ = &windowStorage_;
  ui_panel panel_;
  ui_widget* a_;
  ui_widget* b_;
  ui_widget* drag_;
  ui_widget* disabled_;
  ui_widget* hidden_;
  ui_widget* inert_;
  std::vector<Event> events_;
};

// A press on a that is released off it gives no click. The press takes the capture and the release
// gives it back, each exactly once.
TEST_F(ToolkitPanel, ClickNeedsPressAndReleaseOnTheSameWidget) {
  ui_panel_mouse_down(&panel_, 15, 15);
  EXPECT_EQ(panel_.pressed, 0);
  EXPECT_TRUE(a_->flags & UI_WIDGET_PRESSED);
  ui_panel_mouse_move(&panel_, 200, 200);  // off it
  ui_panel_mouse_up(&panel_, 200, 200);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(a_->flags & UI_WIDGET_PRESSED);
  EXPECT_EQ(ops_.Count("set_capture"), 1u);
  EXPECT_EQ(ops_.Count("release_capture"), 1u);

  // Leaving and coming back before the release still clicks a. After the release at (20,12), the
  // hover is a again.
  ui_panel_mouse_down(&panel_, 15, 15);
  ui_panel_mouse_move(&panel_, 200, 200);
  ui_panel_mouse_move(&panel_, 20, 12);  // back on it
  ui_panel_mouse_up(&panel_, 20, 12);
  EXPECT_EQ(Names(), std::vector<std::string>{"click a"});
  EXPECT_EQ(panel_.hover, 0);

  // Released on the other button: no click for either.
  events_.clear();
  // Pressed on a and released on b: neither is clicked, and the hover moves to b.
  ui_panel_mouse_down(&panel_, 15, 15);
  ui_panel_mouse_up(&panel_, 70, 35);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(panel_.hover, 1);

  // A release without a press, and the capture loss the release itself causes, do nothing.
  ui_panel_mouse_up(&panel_, 15, 15);
  ui_panel_capture_lost(&panel_);
  EXPECT_TRUE(events_.empty());
}

// (45,25) lies inside both a (10–50, 10–30) and b (40–80, 20–40), and a, added first, wins.
TEST_F(ToolkitPanel, FirstAddedWidgetWinsWhereTheyOverlap) {
  ui_panel_mouse_move(&panel_, 45, 25);  // inside a and b
  EXPECT_EQ(panel_.hover, 0);
  EXPECT_TRUE(a_->flags & UI_WIDGET_HOVER);
  EXPECT_FALSE(b_->flags & UI_WIDGET_HOVER);
  ui_panel_mouse_down(&panel_, 45, 25);
  ui_panel_mouse_up(&panel_, 45, 25);
  EXPECT_EQ(Names(), std::vector<std::string>{"click a"});
  // Right and bottom edges are outside.
  ui_panel_mouse_move(&panel_, 50, 25);
  EXPECT_EQ(panel_.hover, 1);
  ui_panel_mouse_move(&panel_, 80, 39);
  EXPECT_EQ(panel_.hover, -1);
}

// At y 60, x 10, 30 and 50 lie in the disabled, hidden and inert widgets. None of them is hovered,
// pressed or hit, and no capture is taken.
TEST_F(ToolkitPanel, DisabledHiddenAndInertWidgetsAreNeverHit) {
  for (int x : {10, 30, 50}) {
    ui_panel_mouse_move(&panel_, x, 60);
    EXPECT_EQ(panel_.hover, -1) << x;
    ui_panel_mouse_down(&panel_, x, 60);
    EXPECT_EQ(panel_.pressed, -1) << x;
    EXPECT_FALSE(ui_panel_hits(&panel_, x, 60));
  }
  ui_panel_mouse_up(&panel_, 10, 60);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(ops_.Count("set_capture"), 0u);

  // Disabled while hovered: keeps the hover flag until the pointer moves.
  ui_panel_mouse_move(&panel_, 15, 15);
  // Disabling a widget does not clear its hover. The next move hit-tests again and drops it.
  ui_widget_set_flag(a_, UI_WIDGET_DISABLED, true);
  EXPECT_TRUE(a_->flags & UI_WIDGET_HOVER);
  ui_panel_mouse_move(&panel_, 16, 15);
  EXPECT_FALSE(a_->flags & UI_WIDGET_HOVER);
  EXPECT_EQ(panel_.hover, -1);
}

// While a is pressed, the hover stays on a even over b, and ui_panel_hits is true anywhere. A
// leave does not clear the hover; only the release clears hover and hits.
TEST_F(ToolkitPanel, PressHoldsHoverAndHitsUntilRelease) {
  ui_panel_mouse_move(&panel_, 15, 15);
  ui_panel_mouse_down(&panel_, 15, 15);
  ui_panel_mouse_move(&panel_, 70, 35);  // over b
  EXPECT_EQ(panel_.hover, 0);
  EXPECT_FALSE(b_->flags & UI_WIDGET_HOVER);
  EXPECT_TRUE(ui_panel_hits(&panel_, 500, 500));
  ui_panel_mouse_leave(&panel_);  // pointer left the window while pressed
  EXPECT_EQ(panel_.hover, 0);
  ui_panel_mouse_up(&panel_, 500, 500);
  EXPECT_FALSE(ui_panel_hits(&panel_, 500, 500));
  EXPECT_EQ(panel_.hover, -1);
}

// Drag positions are relative to the widget's top-left corner (100,0) and may fall outside it.
// (105,10) becomes (5,10), (130,50) becomes (30,50), and the release at (90,60) becomes (-10,60)
// with end set.
TEST_F(ToolkitPanel, DragGetsRelativePositionsAndEndsWithoutClick) {
  ui_panel_mouse_down(&panel_, 105, 10);
  ui_panel_mouse_move(&panel_, 130, 50);
  ui_panel_mouse_up(&panel_, 90, 60);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].what, "drag drag");
  EXPECT_FLOAT_EQ(events_[0].x, 5);
  EXPECT_FLOAT_EQ(events_[0].y, 10);
  EXPECT_FALSE(events_[0].end);
  EXPECT_FLOAT_EQ(events_[1].x, 30);
  EXPECT_FLOAT_EQ(events_[1].y, 50);
  EXPECT_FALSE(events_[1].end);
  EXPECT_FLOAT_EQ(events_[2].x, -10);
  EXPECT_FLOAT_EQ(events_[2].y, 60);
  EXPECT_TRUE(events_[2].end);

  // Capture lost mid-drag: an end at the last stored position, no click, no hover.
  events_.clear();
  // The press at (110,20) gives (10,20) and the move gives (11,22). The capture loss then ends the
  // drag at (11,22).
  ui_panel_mouse_down(&panel_, 110, 20);
  ui_panel_mouse_move(&panel_, 111, 22);
  ui_panel_capture_lost(&panel_);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_TRUE(events_[2].end);
  EXPECT_FLOAT_EQ(events_[2].x, 11);
  EXPECT_FLOAT_EQ(events_[2].y, 22);
  EXPECT_EQ(panel_.pressed, -1);
  EXPECT_EQ(panel_.hover, -1);
  EXPECT_FALSE(drag_->flags & UI_WIDGET_PRESSED);

  // A button that loses the capture gets no click.
  events_.clear();
  ui_panel_mouse_down(&panel_, 15, 15);
  ui_panel_capture_lost(&panel_);
  EXPECT_TRUE(events_.empty());
}

// Hovering starts timer 2 at 16 ms. Three ticks raise fade by 2/15 each, to 0.4. Moving away while
// the timer runs does not set it again. Three falling ticks bring 0.4 to exactly 0, and the timer
// is killed.
TEST_F(ToolkitPanel, HoverFadeRisesAndFallsToExactlyZero) {
  ui_panel_mouse_move(&panel_, 15, 15);
  EXPECT_EQ(ops_.calls.back(), "set_timer(2,16)");
  for (int i = 0; i < 3; ++i) ui_panel_tick(&panel_);
  EXPECT_NEAR(a_->fade, 3 * 2.0f / 15.0f, 1e-6);
  ui_panel_mouse_move(&panel_, 200, 200);
  EXPECT_EQ(ops_.Count("set_timer"), 1u);  // still running
  int ticks = 0;
  while (panel_.timer_running && ticks < 20) {
    ui_panel_tick(&panel_);
    ++ticks;
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(a_->fade, 0.0f);
  EXPECT_EQ(ops_.calls.back(), "kill_timer(2)");
  EXPECT_EQ(ops_.Count("kill_timer"), 1u);

  // A full fade in takes eight ticks and ends at exactly 1.
  ui_panel_mouse_move(&panel_, 15, 15);
  ticks = 0;
  while (panel_.timer_running && ticks < 20) {
    ui_panel_tick(&panel_);
    ++ticks;
  }
  EXPECT_EQ(ticks, 8);
  EXPECT_EQ(a_->fade, 1.0f);
}

// At 144 DPI the rect scales by 1.5, to 15.3–75 by 15–45.15 pixels. The left and top are floored
// and the right and bottom rounded up, then each is grown by one pixel, giving 14, 14, 76, 47.
TEST_F(ToolkitPanel, InvalidationCoversTheWidgetInPixelsGrownByOne) {
  ui_panel_set_dpi(&panel_, 144);
  a_->rect = {10.2f, 10, 50, 30.1f};
  ui_widget_set_flag(a_, UI_WIDGET_PRESSED, true);
  ui_widget_set_flag(a_, UI_WIDGET_PRESSED, true);  // unchanged: no second invalidation
  EXPECT_EQ(ops_.calls, std::vector<std::string>{"invalidate(14,14,76,47)"});
  // Pointer positions are converted to DIPs: pixel 30 at 144 DPI is DIP 20.
  ops_.Clear();
  // Pixel 30 × 96 / 144 = DIP 20, which lies inside a.
  ui_panel_mouse_move(&panel_, 30, 30);
  EXPECT_EQ(panel_.hover, 0);
  EXPECT_FLOAT_EQ(panel_.x, 20);
}

// While track_leave fails, each move calls it again. After it succeeds it is not repeated, until a
// leave makes the next move track again.
TEST_F(ToolkitPanel, LeaveTrackingIsRetriedUntilItSucceeds) {
  ops_.trackResult = false;
  ui_panel_mouse_move(&panel_, 1, 1);
  ui_panel_mouse_move(&panel_, 2, 1);
  EXPECT_EQ(ops_.Count("track_leave"), 2u);
  ops_.trackResult = true;
  ui_panel_mouse_move(&panel_, 3, 1);
  ui_panel_mouse_move(&panel_, 4, 1);
  EXPECT_EQ(ops_.Count("track_leave"), 3u);
  ui_panel_mouse_move(&panel_, 15, 15);
  ui_panel_mouse_leave(&panel_);
  EXPECT_EQ(panel_.hover, -1);
  ui_panel_mouse_move(&panel_, 15, 15);
  EXPECT_EQ(ops_.Count("track_leave"), 4u);
}

// The fixture already holds 6 widgets. Adding continues up to the limit, after which an add
// returns null and the count stays at 64.
TEST_F(ToolkitPanel, HoldsAtMost64Widgets) {
  while (panel_.count < UI_PANEL_MAX_WIDGETS) {
    ASSERT_NE(ui_panel_add(&panel_, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(ui_panel_add(&panel_, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(panel_.count, 64);
}

}  // namespace
}  // namespace tsn
