#include "gui/toolkit/Theme.h"

#include <cstdint>

namespace tsn {

ui_palette ui_theme{};

namespace {

constexpr int kPresetCount = 3;

constexpr ui_palette kPresets[kPresetCount] = {
    {0xff1a1a1e, 0xff17171b, 0xff141418, 0xff2a2a30, 0xff101014, 0xff0a0a0c, 0xffe6e6eb,
     0xff8a8a95, 0xffc8c8d0, 0xffffffff, 0xff72727c, 0xff72727c, 0xffc42b1c, 0xff8f1f14,
     0x14ffffff, 0x24ffffff, 0xff2ecc71, 0xff45d885, 0xff26a75c, 0xff08160f, 0x33ffffff,
     0xff3a3a42, 0xff5a5a66, 0x1f2ecc71, 0x38ffffff},
    {0xffe9e9ed, 0xfff8f8fa, 0xffefeff2, 0xffd9d9df, 0xffe4e4e8, 0xff0a0a0c, 0xff1c1c22,
     0xff6e6e78, 0xff4a4a54, 0xff141418, 0xffa2a2ab, 0xffa2a2ab, 0xffc42b1c, 0xff8f1f14,
     0x14000000, 0x24000000, 0xff2ecc71, 0xff27b465, 0xff1f9b54, 0xff08160f, 0x33000000,
     0xffd4d4da, 0xffb8b8c2, 0x1f2ecc71, 0x3f000000},
    {0xff161a26, 0xff131724, 0xff101320, 0xff262c3d, 0xff0d1018, 0xff0a0a0c, 0xffe6e6eb,
     0xff8a8a95, 0xffc8c8d0, 0xffffffff, 0xff72727c, 0xff72727c, 0xffc42b1c, 0xff8f1f14,
     0x14ffffff, 0x24ffffff, 0xff3ea6ff, 0xff5cb5ff, 0xff2b8ae0, 0xff06121c, 0x33ffffff,
     0xff3a3a42, 0xff5a5a66, 0x1f3ea6ff, 0x38ffffff},
};

constexpr const char16_t* kThemeNames[kPresetCount] = {u"深色", u"浅色", u"深蓝"};

int current = 0;

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

int ui_theme_count() { return kPresetCount; }

int ui_theme_current() { return current; }

const char16_t* ui_theme_name(int i) { return kThemeNames[i]; }

const ui_palette& ui_theme_preset(int i) { return kPresets[i]; }

void ui_theme_set(int i) {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(kPresetCount)) return;
  current = i;
  ui_theme = kPresets[i];
}

int ui_theme_parse_index(const char16_t* text) {
  if (text == nullptr) return 0;
  const char16_t* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    ++p;
  }
  // Any value above 2 is refused, so the digits are only followed while they could still
  // give one of the three indices: no overflow, and no wrap-around of a long value into an int.
  uint64_t value = 0;
  bool digits = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    digits = true;
    if (value <= 2) value = value * 10 + static_cast<uint64_t>(*p - u'0');
  }
  if (!digits || value > 2) return 0;
  if (negative) return 0;  // -0 is 0, and every other negative value is refused
  return static_cast<int>(value);
}

}  // namespace tsn
