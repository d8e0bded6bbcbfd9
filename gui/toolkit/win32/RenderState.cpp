/*
 * Owns the process-wide Direct2D and DirectWrite factories, the three text formats, a
 * tabular-figures typography and a round stroke style. ui_d2d_global_init must run first. A
 * failure to make either factory or a text format goes to ui_fatal. The getters return what init
 * made, and null after uninit.
 */
#include "gui/toolkit/Log.h"
#include "gui/toolkit/win32/Render.h"

namespace tsn {
namespace {

struct TextStyle {
  float size;
  DWRITE_FONT_WEIGHT weight;
};

// Indexed by UI_FONT_BODY, UI_FONT_TITLE and UI_FONT_FIGURES (0, 1 and 2): the sizes are in DIPs.
constexpr TextStyle kFormats[3] = {
    {12.5f, DWRITE_FONT_WEIGHT_NORMAL},
    {13.0f, DWRITE_FONT_WEIGHT_SEMI_BOLD},
    {12.0f, DWRITE_FONT_WEIGHT_NORMAL},
};

struct RenderState {
  ID2D1Factory* d2d = nullptr;
  IDWriteFactory* dwrite = nullptr;
  IDWriteTextFormat* formats[3] = {};
  IDWriteTypography* typography = nullptr;
  ID2D1StrokeStyle* stroke = nullptr;
};

RenderState state;

IDWriteTextFormat* MakeFormat(const TextStyle& style) {
  IDWriteTextFormat* format = nullptr;
  HRESULT hr = state.dwrite->CreateTextFormat(L"Segoe UI", nullptr, style.weight,
                                              DWRITE_FONT_STYLE_NORMAL,
                                              DWRITE_FONT_STRETCH_NORMAL, style.size, L"", &format);
  if (FAILED(hr)) {
    ui_fatal("cannot create a text format (hr 0x%08lx)", static_cast<unsigned long>(hr));
  }
  // A format lays out one unwrapped line, centred vertically in its box. Text that is too wide is
  // cut at a character and ends in an ellipsis sign; if the sign cannot be made, no trimming is
  // set.
  format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
  IDWriteInlineObject* ellipsis = nullptr;
  if (SUCCEEDED(state.dwrite->CreateEllipsisTrimmingSign(format, &ellipsis))) {
    DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
    format->SetTrimming(&trimming, ellipsis);
    ellipsis->Release();
  }
  return format;
}

}  // namespace

void ui_d2d_global_init() {
  HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory),
                                 nullptr, reinterpret_cast<void**>(&state.d2d));
  if (FAILED(hr)) {
    ui_fatal("cannot create the Direct2D factory (hr 0x%08lx)", static_cast<unsigned long>(hr));
  }
  hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                           reinterpret_cast<IUnknown**>(&state.dwrite));
  if (FAILED(hr)) {
    ui_fatal("cannot create the DirectWrite factory (hr 0x%08lx)", static_cast<unsigned long>(hr));
  }
  // The typography only turns on tabular figures, so that all digits share one width; text layouts
  // apply it to UI_FONT_FIGURES alone.
  if (SUCCEEDED(state.dwrite->CreateTypography(&state.typography))) {
    const DWRITE_FONT_FEATURE tnum{DWRITE_FONT_FEATURE_TAG_TABULAR_FIGURES, 1};
    state.typography->AddFontFeature(tnum);
  }
  for (int i = 0; i < 3; ++i) state.formats[i] = MakeFormat(kFormats[i]);
  const D2D1_STROKE_STYLE_PROPERTIES stroke{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                            D2D1_CAP_STYLE_ROUND, D2D1_LINE_JOIN_ROUND, 10.0f,
                                            D2D1_DASH_STYLE_SOLID, 0.0f};
  // Round caps and joins. If creation fails the style stays null, and strokes are drawn with that
  // null style.
  if (FAILED(state.d2d->CreateStrokeStyle(&stroke, nullptr, 0, &state.stroke))) {
    state.stroke = nullptr;
  }
}

void ui_d2d_global_uninit() {
  for (auto*& format : state.formats) ui_release(format);
  ui_release(state.typography);
  ui_release(state.stroke);
  ui_release(state.dwrite);
  ui_release(state.d2d);
  // Reset so that a later init starts from empty members.
  state = RenderState{};
}

ID2D1Factory* ui_d2d_factory() { return state.d2d; }

IDWriteFactory* ui_dwrite_factory() { return state.dwrite; }

IDWriteTextFormat* ui_text_format(int format) {
  // Any index outside 0..2 falls back to the body format.
  return format >= 0 && format < 3 ? state.formats[format] : state.formats[0];
}

IDWriteTypography* ui_typography() { return state.typography; }

ID2D1StrokeStyle* ui_stroke_style() { return state.stroke; }

D2D1_COLOR_F ui_d2d_color(ui_color color) {
  // Colours are packed as 0xAARRGGBB: 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255 ≈
  // 0.5.
  return D2D1_COLOR_F{static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                      static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                      static_cast<float>(color & 0xFF) / 255.0f,
                      static_cast<float>((color >> 24) & 0xFF) / 255.0f};
}

}  // namespace tsn
