// The built tray program: it starts and ends, and carries its icon and manifest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

const std::u16string kProgram = ToUtf16(TSN_GUI_PATH);

TEST(TrayProgram, StartsAndEnds) {
  const auto program = Program::Start(kProgram, {u"--minimized"});
  ASSERT_TRUE(program) << "cannot start " << TSN_GUI_PATH;
  EXPECT_EQ(program->WaitForExit(), 0u);
}

class TrayProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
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
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
  ASSERT_NE(bytes, nullptr);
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
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, info.hbmColor, 0, size, pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, size);
    auto at = [&](double fx, double fy) {
      return pixels[size_t(fy * size) * size + size_t(fx * size)];
    };
    EXPECT_EQ(at(0, 0) >> 24, 0u) << "corner alpha";
    EXPECT_EQ(at(0.12, 0.5), 0xFF2B6DE8u) << "tile";
    EXPECT_EQ(at(0.35, 0.7), 0xFFFFFFFFu) << "padlock body";
  }
}

}  // namespace
}  // namespace tsn::test::gui
