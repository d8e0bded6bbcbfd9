// Screenshots and pixel probes of the GUI test harness. The screen is read back with BitBlt from
// the screen's device context, which under Wine reads the X display: what a window drew with
// GDI, Direct2D or anything else is what the capture shows.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/PngWriter.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

constexpr int kSettleTries = 25;  // captures 200 ms apart: at most 5 s until two agree
constexpr int kSettleStepMs = 200;

// The screen's pixels of `r` as top-down B G R A rows; empty on failure.
std::vector<uint8_t> Grab(const RECT& r) {
  // Four bytes per pixel, so a 200 x 100 rectangle yields 80,000 bytes. An empty or inverted
  // rectangle returns no bytes without touching the screen.
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  std::vector<uint8_t> pixels;
  if (width <= 0 || height <= 0) return pixels;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && memory) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The source is the whole screen's DC, so r.left and r.top are screen coordinates. CAPTUREBLT
    // also copies layered windows.
    if (BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT)) {
      // GDI may still be drawing into the DIB section, and GdiFlush ensures the bits are complete
      // before they are copied.
      GdiFlush();
      const auto* begin = static_cast<const uint8_t*>(bits);
      pixels.assign(begin, begin + size_t(width) * size_t(height) * 4);
    }
    SelectObject(memory, old);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Only the low 24 bits are shown: 0x12FF8000 prints as "#FF8000". The 8-byte buffer holds "#", six
// digits and the terminator.
std::string Hex(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

bool KeepEveryShot() {
  wchar_t value[8] = {};
  // Any non-empty value turns saving on, including one longer than the buffer.
  return GetEnvironmentVariableW(L"TSN_GUI_KEEP_SHOTS", value, 8) > 0;
}

// "Suite.Test" of the running test, made safe for a file name.
std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "shot";
  // Characters Windows forbids in file names become underscores. A parameterized "Suite/Case"
  // becomes "Suite_Case".
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|') {
      c = '_';
    }
  }
  return name;
}

}  // namespace

// The capture is repeated until two in a row are byte-equal or the tries run out. In the second
// case the last capture is used. The window's position is read again each time, so a window that
// moves or resizes in between is captured where it ends up.
std::optional<Screenshot> Screenshot::Of(HWND window) {
  MovePointerAway(window);
  Screenshot shot;
  RECT r{};
  POINT client{0, 0};
  std::vector<uint8_t> previous;
  for (int i = 0; i < kSettleTries; ++i) {
    PumpFor(kSettleStepMs);
    client = {0, 0};
    if (!GetWindowRect(window, &r) || !ClientToScreen(window, &client)) return std::nullopt;
    shot.bgra_ = Grab(r);
    if (shot.bgra_.empty()) return std::nullopt;
    if (shot.bgra_ == previous) break;
    previous = shot.bgra_;
  }
  shot.width_ = r.right - r.left;
  shot.height_ = r.bottom - r.top;
  // Offset of the client area inside the image. A window at screen x 120 whose client origin is at
  // x 128 gives clientX_ = 8.
  shot.clientX_ = client.x - r.left;
  shot.clientY_ = client.y - r.top;
  shot.scale_ = DipScale(window);
  if (KeepEveryShot()) shot.SaveArtifact("shot");
  return shot;
}

// The B G R A bytes become 0xRRGGBB and alpha is dropped. No bounds are checked here, which is why
// Probe checks them first.
uint32_t Screenshot::PixelAt(int x, int y) const {
  const uint8_t* p = bgra_.data() + (size_t(y) * size_t(width_) + size_t(x)) * 4;
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

::testing::AssertionResult Screenshot::Probe(double xDip, double yDip, uint32_t rgb,
                                             int tolerance) const {
  // With scale 1.5 and a client offset of (8, 31), the DIP point (10, 10) becomes image pixel (23,
  // 46).
  const int x = clientX_ + static_cast<int>(std::lround(xDip * scale_));
  const int y = clientY_ + static_cast<int>(std::lround(yDip * scale_));
  char where[96];
  std::snprintf(where, sizeof where, "(%g, %g) DIP = image pixel (%d, %d)", xDip, yDip, x, y);
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    return ::testing::AssertionFailure() << where << " lies outside the " << width_ << " x "
                                         << height_ << " screenshot";
  }
  const uint32_t found = PixelAt(x, y);
  bool within = true;
  // Each channel must be within tolerance on its own. With tolerance 2, #FE0102 passes for
  // #FF0000, but #FC0000 fails.
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((found >> shift) & 0xFF);
    const int b = static_cast<int>((rgb >> shift) & 0xFF);
    within = within && std::abs(a - b) <= tolerance;
  }
  if (within) return ::testing::AssertionSuccess();
  const std::u16string kept = SaveArtifact("probe-failed");
  return ::testing::AssertionFailure()
         << "pixel at " << where << " is " << Hex(found) << ", expected " << Hex(rgb) << " ± "
         << tolerance << "; screenshot: " << (kept.empty() ? "(not saved)" : ToUtf8(kept));
}

// False when encoding, opening, writing or closing fails. The close result is checked as well,
// since a buffered write can fail only then.
bool Screenshot::SavePng(const std::u16string& path) const {
  const std::string png = EncodePng(bgra_, width_, height_);
  if (png.empty()) return false;
  FILE* out = _wfopen(sys::WidePtr(path), L"wb");
  if (!out) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  return std::fclose(out) == 0 && written;
}

std::u16string Screenshot::SaveArtifact(const std::string& label) const {
  const std::u16string folder = ToUtf16(TSN_GUI_ARTIFACT_DIR);
  CreateDirectoryW(sys::WidePtr(folder), nullptr);
  // A number keeps several shots of one run apart; the next run writes over them.
  static std::atomic<int> saved{0};
  const std::u16string path = sys::JoinPath(
      folder, ToUtf16(TestName() + "-" + label + "-" + std::to_string(++saved) + ".png"));
  return SavePng(path) ? path : std::u16string();
}

}  // namespace tsn::test::gui
