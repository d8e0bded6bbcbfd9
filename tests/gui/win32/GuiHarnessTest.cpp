// The window-test harness itself, on a bare test window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

// Skips the current test when HaveDisplay() is false, so the suite reports a skip rather than a
// failure when no display is available.
#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

// Colours are 0xRRGGBB, the form in which a failed probe prints them (#E03020).
constexpr uint32_t kHarnessBackground = 0x2050A0;
constexpr uint32_t kSquare = 0xE03020;
// The square's left and top edges are inside it and its right and bottom edges are not: the edge
// probes below find x 39 background and 40 square, and y 89 square and 90 background.
const RECT kSquareDip{40, 30, 100, 90};

TEST(GuiHarness, BareWindowIsCapturedAndProbed) {
  SKIP_WITHOUT_DISPLAY();
  TestWindow window(u"Harness window", 240, 160, kHarnessBackground, {{kSquareDip, kSquare}});
  ASSERT_NE(window.Handle(), nullptr);
  // Looking the window up by class, title and process must yield the very handle the harness
  // created.
  ASSERT_EQ(WaitForWindow(TestWindow::kClassName, u"Harness window", GetCurrentProcessId()),
            window.Handle());
  const auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->Probe(2, 2, kHarnessBackground));
  EXPECT_TRUE(shot->Probe(70, 60, kSquare));
  // Both sides of the square's left and bottom edges.
  EXPECT_TRUE(shot->Probe(39, 60, kHarnessBackground));
  EXPECT_TRUE(shot->Probe(40, 60, kSquare));
  EXPECT_TRUE(shot->Probe(70, 89, kSquare));
  EXPECT_TRUE(shot->Probe(70, 90, kHarnessBackground));
  // (239, 159) is the last pixel of the 240 × 160 window.
  EXPECT_TRUE(shot->Probe(239, 159, kHarnessBackground));
}

TEST(GuiHarness, AProbeOfAnotherColourFailsAndKeepsItsScreenshot) {
  SKIP_WITHOUT_DISPLAY();
  TestWindow window(u"Harness window", 240, 160, kHarnessBackground, {{kSquareDip, kSquare}});
  const auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  // Green against the red square fails even with the wide tolerance of 40, so the probe is known
  // to fail.
  const ::testing::AssertionResult probe = shot->Probe(70, 60, 0x30E020, 40);
  ASSERT_FALSE(probe);
  EXPECT_THAT(probe.message(), ::testing::HasSubstr("is #E03020, expected #30E020"));
  // The failure message ends with the path of the screenshot the probe saved, right after this
  // marker.
  const std::string marker = "screenshot: ";
  const size_t at = std::string(probe.message()).find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::u16string kept = ToUtf16(std::string(probe.message()).substr(at + marker.size()));
  EXPECT_NE(GetFileAttributesW(sys::WidePtr(kept)), INVALID_FILE_ATTRIBUTES) << ToUtf8(kept);
  DeleteFileW(sys::WidePtr(kept));  // this failure was asked for; keep only real ones

  EXPECT_FALSE(shot->Probe(1000, 10, kHarnessBackground));  // outside the window
}

TEST(GuiHarness, MessagesClicksAndKeysReachTheWindow) {
  SKIP_WITHOUT_DISPLAY();
  TestWindow window(u"Harness input", 300, 140, 0xF0F0F0);
  // Id 7 comes back in the low word of WM_COMMAND, which clicks() below looks for.
  const HWND button = window.AddButton(7, u"确定", {20, 20, 120, 50});
  const HWND edit = window.AddEdit(8, {20, 80, 280, 108});
  ASSERT_TRUE(button && edit);

  ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP + 3, 5, 42));
  ASSERT_TRUE(WaitUntil([&] { return !window.ReceivedOf(WM_APP + 3).empty(); }));
  EXPECT_EQ(window.ReceivedOf(WM_APP + 3)[0].lParam, 42);

  // Counts BN_CLICKED notifications from control 7, so the pointer click and BM_CLICK must each
  // add exactly one.
  auto clicks = [&] {
    size_t n = 0;
    for (const auto& r : window.ReceivedOf(WM_COMMAND)) {
      n += LOWORD(r.wParam) == 7 && HIWORD(r.wParam) == BN_CLICKED;
    }
    return n;
  };
  BringToFront(window.Handle());
  // (70, 35) lies inside the button's rectangle 20..120 × 20..50.
  ASSERT_TRUE(ClickAt(window.Handle(), 70, 35));
  EXPECT_TRUE(WaitUntil([&] { return clicks() == 1; })) << "the pointer click";
  ClickButton(button);
  EXPECT_TRUE(WaitUntil([&] { return clicks() == 2; })) << "BM_CLICK";

  SetFocus(edit);
  // The backspace must remove the trailing x, leaving "vault 工作", which tests non-ASCII text and
  // virtual keys together.
  ASSERT_TRUE(SendText(u"vault 工作x"));
  ASSERT_TRUE(SendKey(VK_BACK));
  wchar_t text[64] = {};
  EXPECT_TRUE(WaitUntil([&] {
    GetWindowTextW(edit, text, 64);
    return std::u16string(reinterpret_cast<const char16_t*>(text)) == u"vault 工作";
  })) << ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text)));

  // The handle is saved first because it no longer names a window once WM_CLOSE has been handled.
  const HWND handle = window.Handle();
  PostMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitForWindowGone(handle));
  EXPECT_EQ(FindTopWindow(TestWindow::kClassName, u"Harness input", GetCurrentProcessId()),
            nullptr);
}

}  // namespace
}  // namespace tsn::test::gui
