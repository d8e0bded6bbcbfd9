// The built tray program: one instance at a time, shown or started in the notification area,
// ended from its tray menu with exit code 0; and its icon and manifest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppData.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

// The built tray program, taken from the build-time TSN_GUI_PATH; both fixtures use it, the
// resource tests only as a file to read, never run.
const std::u16string kProgram = ToUtf16(TSN_GUI_PATH);

// The search state handed to MatchWindow through EnumWindows' LPARAM: the callback reads processId
// and className and writes window, which stays null when no window matches.
struct Found {
  DWORD processId;
  const wchar_t* className;
  HWND window;
};

// Returning FALSE stops EnumWindows at the first window owned by that process whose class equals
// className; TRUE lets the enumeration go on. A class name longer than 63 characters is cut short
// by the buffer and never compares equal.
BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (owner == found->processId && wcscmp(name, found->className) == 0) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

// A top-level window of that class in that process, shown or not.
HWND WindowOf(const Program& program, const wchar_t* className) {
  Found found{program.Id(), className, nullptr};
  // EnumWindows visits only top-level windows, so this cannot find child controls, but it does
  // find hidden ones such as the tray window.
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// The tray program against the fake vault service, in a fresh application-data folder.
class TrayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display";
    ASSERT_TRUE(fake.Start());
    apiBase = std::make_unique<ScopedEnv>("TESSARINE_API_BASE", fake.BaseUrl());
  }

  // Returns the program even when its tray window never appears: the EXPECT records the failure,
  // and the caller still gets the process so it can end it.
  std::unique_ptr<Program> StartTray(const std::vector<std::u16string>& args) {
    auto program = Program::Start(kProgram, args);
    if (!program) return nullptr;
    HWND tray = nullptr;
    // WaitUntil's own result is ignored here; the EXPECT below is what reports a timeout.
    WaitUntil([&] { return (tray = WindowOf(*program, L"TessarineTrayWnd")) != nullptr; });
    EXPECT_NE(tray, nullptr) << "the tray window never came";
    return program;
  }

  // Chooses "退出" the way the tray menu hands it over; the program must end with 0.
  void QuitAndExpectZero(Program& program) {
    HWND tray = WindowOf(program, L"TessarineTrayWnd");
    ASSERT_NE(tray, nullptr);
    // 40099 is the command the tray window takes as quit. Posting rather than sending returns at
    // once, so the test is not blocked while the program shuts down and WaitForExit can watch the
    // exit.
    PostMessageW(tray, WM_COMMAND, 40099, 0);
    EXPECT_EQ(program.WaitForExit(), 0u);
  }

  TempAppData appData;
  FakeVaultService fake;
  std::unique_ptr<ScopedEnv> apiBase;
};

TEST_F(TrayProgram, ASecondInstanceEndsAtOnce) {
  const auto first = StartTray({u"--minimized"});
  ASSERT_TRUE(first);
  const auto second = Program::Start(kProgram, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->WaitForExit(), 0u);
  // With a zero wait, WaitForExit has no value while the process is still running.
  EXPECT_FALSE(first->WaitForExit(0).has_value()) << "the first instance runs on";
  EXPECT_NE(WindowOf(*first, L"TessarineTrayWnd"), nullptr);
  QuitAndExpectZero(*first);
}

TEST_F(TrayProgram, StartsWithItsMainWindowUnlessMinimized) {
  const auto shown = StartTray({});
  ASSERT_TRUE(shown);
  const HWND main = WaitForWindow(u"Tessarine-main", u"", shown->Id());
  ASSERT_NE(main, nullptr) << "the main window shows without --minimized";
  QuitAndExpectZero(*shown);

  // Started with these two arguments, the main window must be created but stay hidden.
  const auto hidden = StartTray({u"--start", u"x--minimized"});
  ASSERT_TRUE(hidden);
  // The 1.5 s pause gives the program time to show its main window if it were going to, so the
  // visibility check below means something.
  PumpFor(1500);
  const HWND hiddenMain = WindowOf(*hidden, L"Tessarine-main");
  EXPECT_NE(hiddenMain, nullptr) << "the main window exists";
  EXPECT_FALSE(IsWindowVisible(hiddenMain)) << "but stays hidden";
  QuitAndExpectZero(*hidden);
}

class TrayProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as a data file and image resource, the executable's code never runs; only its
    // resources are read. TearDown frees the handle.
    module_ = LoadLibraryExW(sys::WidePtr(kProgram), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << TSN_GUI_PATH;
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(TrayProgramResources, ManifestAsksForControls6PerMonitorDpiAndLongPaths) {
  // Resource type 24 is RT_MANIFEST, and ID 1 is the manifest Windows applies to an executable
  // when it starts.
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
  ASSERT_NE(bytes, nullptr);
  // The manifest resource is not null-terminated, so its length comes from SizeofResource.
  const std::string manifest(bytes, SizeofResource(module_, found));
  using ::testing::HasSubstr;
  EXPECT_THAT(manifest, HasSubstr("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
  EXPECT_THAT(manifest, HasSubstr(">PerMonitorV2</dpiAwareness>"));
  EXPECT_THAT(manifest, HasSubstr(">true</longPathAware>"));
}

// Icon 100 in each drawn size: transparent corners, the blue tile, the white padlock body.
TEST_F(TrayProgramResources, IconHasItsSizesAndPixels) {
  for (const int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    HICON icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(100), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    std::vector<uint32_t> pixels(size_t(size) * size);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = size;
    // A negative height asks GetDIBits for a top-down image, so row 0 is the top row and at() can
    // index pixels[y * size + x] directly.
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    // GetDIBits returns how many scan lines it copied. The check waits until every handle has been
    // freed, so a failed ASSERT leaks none of them.
    const int rows = GetDIBits(dc, info.hbmColor, 0, size, pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, size);
    // Fractions of the width and height are turned into a pixel by truncation. At size 16,
    // at(0.12, 0.5) reads column size_t(1.92) = 1 and row 8, which is index 8 * 16 + 1 = 129.
    auto at = [&](double fx, double fy) {
      return pixels[size_t(fy * size) * size + size_t(fx * size)];
    };
    EXPECT_EQ(at(0, 0) >> 24, 0u) << "corner alpha";
    // A 32-bit BI_RGB pixel read as uint32_t is 0xAARRGGBB, with alpha in the top byte, so
    // 0xFF2B6DE8 is a fully opaque blue.
    EXPECT_EQ(at(0.12, 0.5), 0xFF2B6DE8u) << "tile";
    EXPECT_EQ(at(0.35, 0.7), 0xFFFFFFFFu) << "padlock body";
  }
}

}  // namespace
}  // namespace tsn::test::gui
