/*
 * Draws and measures text with DirectWrite layouts: single lines through the shared formats,
 * wrapped blocks trimmed to fit a box, and unbounded widths for measuring. Each layout is made per
 * call from a zero-terminated UTF-16 string and released after use. Drawing recolours the
 * surface's shared brush.
 */
#include <cstdint>
#include <string>

#include "gui/toolkit/win32/Render.h"

namespace tsn {
namespace {

UINT32 Length(const char16_t* text) {
  UINT32 n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// char16_t and WCHAR are both 16-bit UTF-16 units on Windows, so the text is passed through
// without conversion.
const WCHAR* Wide(const char16_t* text) { return reinterpret_cast<const WCHAR*>(text); }

IDWriteTextLayout* Layout(const char16_t* text, UINT32 length, int format, float width,
                          float height) {
  IDWriteTextLayout* layout = nullptr;
  if (FAILED(ui_dwrite_factory()->CreateTextLayout(Wide(text), length, ui_text_format(format),
                                                   width, height, &layout))) {
    return nullptr;
  }
  // Only the figures font gets tabular digits, applied over the whole text.
  if (format == UI_FONT_FIGURES && ui_typography() != nullptr) {
    layout->SetTypography(ui_typography(), DWRITE_TEXT_RANGE{0, length});
  }
  return layout;
}

// A leading-aligned layout wrapped at the box's width; null when none could be made.
IDWriteTextLayout* WrappedLayout(const char16_t* text, UINT32 length, int format, float width,
                                 float height) {
  IDWriteTextLayout* layout = Layout(text, length, format, width, height);
  if (layout != nullptr) layout->SetWordWrapping(DWRITE_WORD_WRAPPING_WRAP);
  return layout;
}

// Whether the wrapped text stays within `height`.
bool WrappedFits(const std::u16string& text, int format, float width, float height) {
  // Laid out with unbounded height so the real wrapped height can be compared; the 0.5 DIP of
  // slack absorbs rounding.
  IDWriteTextLayout* layout =
      WrappedLayout(text.c_str(), static_cast<UINT32>(text.size()), format, width, 3.4028235e38f);
  if (layout == nullptr) return false;
  DWRITE_TEXT_METRICS metrics{};
  const bool fits = SUCCEEDED(layout->GetMetrics(&metrics)) && metrics.height <= height + 0.5f;
  layout->Release();
  return fits;
}

// The text, or its longest beginning followed by "…" that fits the box (never half a surrogate
// pair).
std::u16string FittedLines(const char16_t* text, int format, float width, float height) {
  const std::u16string whole(text, Length(text));
  if (WrappedFits(whole, format, width, height)) return whole;
  auto cut = [&](size_t n) {
    // Backs off one unit when the cut would follow a high surrogate, so a pair is never split
    // before the ellipsis.
    if (n > 0 && n < whole.size() && whole[n - 1] >= 0xD800 && whole[n - 1] <= 0xDBFF) --n;
    return whole.substr(0, n) + u"…";
  };
  // Binary search for the longest prefix that still fits with the ellipsis. For a 10-unit text:
  // mid 5 fits so low becomes 5, mid 7 fails so high becomes 7, mid 6 fits so low becomes 6, and
  // the result is 6 units plus "…". If nothing fits, the result is "…" alone.
  size_t low = 0;  // fits (or nothing does)
  size_t high = whole.size();  // does not fit
  while (high - low > 1) {
    const size_t mid = low + (high - low) / 2;
    if (WrappedFits(cut(mid), format, width, height)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return cut(low);
}

}  // namespace

void ui_d2d_text_lines(ui_d2d* d, const char16_t* text, int format, const ui_rect* rect,
                       ui_color color) {
  // Empty text, or a box with no width or height, draws nothing.
  if (text == nullptr || text[0] == 0) return;
  const float width = rect->right - rect->left;
  const float height = rect->bottom - rect->top;
  if (width <= 0 || height <= 0) return;
  const std::u16string shown = FittedLines(text, format, width, height);
  // The fitted text is laid out again at the box's own height and drawn leading-aligned from its
  // top-left corner.
  IDWriteTextLayout* layout =
      WrappedLayout(shown.c_str(), static_cast<UINT32>(shown.size()), format, width, height);
  if (layout == nullptr) return;
  const D2D1_COLOR_F c = ui_d2d_color(color);
  d->brush->SetColor(&c);
  d->target->DrawTextLayout(D2D1_POINT_2F{rect->left, rect->top}, layout, d->brush,
                            D2D1_DRAW_TEXT_OPTIONS_NONE);
  layout->Release();
}

void ui_d2d_text(ui_d2d* d, const char16_t* text, int format, const ui_rect* rect, int align,
                 ui_color color) {
  if (text == nullptr || text[0] == 0) return;
  const float width = rect->right - rect->left;
  const float height = rect->bottom - rect->top;
  if (width <= 0 || height <= 0) return;
  IDWriteTextLayout* layout = Layout(text, Length(text), format, width, height);
  if (layout == nullptr) return;
  static const DWRITE_TEXT_ALIGNMENT map[3] = {DWRITE_TEXT_ALIGNMENT_LEADING,
                                               DWRITE_TEXT_ALIGNMENT_CENTER,
                                               DWRITE_TEXT_ALIGNMENT_TRAILING};
  // Alignments out of range fall back to leading.
  layout->SetTextAlignment(map[align >= 0 && align < 3 ? align : 0]);
  const D2D1_COLOR_F c = ui_d2d_color(color);
  d->brush->SetColor(&c);
  d->target->DrawTextLayout(D2D1_POINT_2F{rect->left, rect->top}, layout, d->brush,
                            D2D1_DRAW_TEXT_OPTIONS_NONE);
  layout->Release();
}

float ui_d2d_text_width(const char16_t* text, int format) {
  if (text == nullptr || text[0] == 0) return 0.0f;
  // An unbounded box makes the width that of the whole line. The result is zero for empty text or
  // when the layout or measuring fails.
  IDWriteTextLayout* layout = Layout(text, Length(text), format, 3.4028235e38f, 3.4028235e38f);
  if (layout == nullptr) return 0.0f;
  DWRITE_TEXT_METRICS metrics{};
  const HRESULT hr = layout->GetMetrics(&metrics);
  layout->Release();
  return SUCCEEDED(hr) ? metrics.width : 0.0f;
}

}  // namespace tsn
