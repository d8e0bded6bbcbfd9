/*
 * Pure answers to the wizard's drawing and placement questions, all derived from a WizardModel, a
 * palette or rectangles. The hit functions take the model by non-const reference only because the
 * panel and field tests they call do.
 */
#include "gui/windows/WizardLook.h"

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Panel.h"
#include "gui/windows/WizardCheck.h"
#include "platform/Utf.h"

namespace tsn {

std::u16string WizardStepText(const WizardModel& m) {
  // The page is zero-based: page 0 reads as step 1.
  return u"第 " + ToUtf16(std::to_string(m.page + 1)) + u" 步 / 共 3 步";
}

const char16_t* WizardPageTitle(const WizardModel& m) {
  switch (m.page) {
    case kWizPageIntro: return u"了解保险库";
    case kWizPageName: return u"名称与位置";
    default: break;
  }
  // Any page past the name page counts as the last one. Busy comes first, then success, then a
  // failure, shown when errorText is set.
  if (m.busy) return u"正在创建";
  return m.created ? u"创建完成" : u"确认信息";
}

WizardContent WizardContentOf(const WizardModel& m) {
  switch (m.page) {
    case kWizPageIntro: return WizardContent::Intro;
    case kWizPageName: return WizardContent::NameAndDirectory;
    default: break;
  }
  if (m.busy) return WizardContent::Busy;
  if (m.created) return WizardContent::Success;
  return m.errorText.empty() ? WizardContent::Summary : WizardContent::Failure;
}

std::u16string WizardDirNotKeptReason(const std::u16string& why) {
  // The blank is searched only after the last separator, so blanks inside folder names stay.
  // Example: "C:\data\a b\cfg.json 拒绝访问" breaks only after "cfg.json". Without a separator, or
  // without a blank after it, the text comes back unchanged.
  const size_t separator = why.find_last_of(u"\\/");
  if (separator == std::u16string::npos) return why;
  const size_t blank = why.find(u' ', separator);
  if (blank == std::u16string::npos) return why;
  std::u16string lines = why;
  lines[blank] = u'\n';
  return lines;
}

const char16_t* WizardNameError(const WizardModel& m) {
  // An empty field shows no message, so a fresh name page carries no error.
  if (m.nameEdit.length == 0) return u"";
  return NameCheckText(CheckVaultName(WizardName(m)));
}

float WizardBarLeft(float busyPhase) {
  // A triangle wave: phases 0.5 and 1.5 both give 20 + 173.33 = 193.33. At the far end, 20 +
  // 346.67 plus the bar's 173.33 width reaches 540.
  const float p = busyPhase < 1.0f ? busyPhase : 2.0f - busyPhase;
  return kWizBarLeft + kWizBarTravel * p;
}

ui_color WizardErrorColor(const ui_palette& p) {
  const ui_color bg = p.dialog_bg;
  // The channel sum of the dialog background: below 384 (an average under 128) counts as dark.
  // Example: a grey of 0x20 per channel sums to 96, so it gets the first colour.
  const unsigned sum = ((bg >> 16) & 0xFFu) + ((bg >> 8) & 0xFFu) + (bg & 0xFFu);
  return sum < 3u * 128u ? 0xFFFF6B6Bu : 0xFFC0392Bu;  // 0xAARRGGBB
}

MainButtonColors WizardButtonPaint(const ui_palette& p, bool primary, uint32_t flags, float fade) {
  // Same as the main window, except that a disabled primary button's label is the accent text
  // faded to 0.55.
  MainButtonColors colors = MainButtonPaint(p, primary, flags, fade);
  if (primary && (flags & UI_WIDGET_DISABLED) != 0) {
    colors.label = ui_color_fade(p.on_accent, 0.55f);
  }
  return colors;
}

MainButtonColors WizardClosePaint(const ui_palette& p, uint32_t flags, float fade) {
  // A fade above 0.01 counts as hovered. Pressed wins over hover for the fill, and the icon turns
  // to the accent text colour whenever hovered.
  const bool hot = fade > 0.01f;
  ui_color fill = 0;
  if ((flags & UI_WIDGET_PRESSED) != 0) {
    fill = p.close_pressed;
  } else if (hot) {
    fill = ui_color_fade(p.close_hover, fade);
  }
  return {fill, hot ? p.on_accent : p.glyph};
}

PxRect WizardPopupRect(const PxRect& anchor, const PxRect& workArea, int dpi) {
  const int width = MainPixels(kWizWidthDip, dpi);
  const int height = MainPixels(kWizHeightDip, dpi);
  // The far edge first, so that a popup larger than the work area keeps its near edge in it.
  const auto inside = [](int start, int size, int low, int high) {
    if (start + size > high) start = high - size;
    return start < low ? low : start;
  };
  const int left = inside(anchor.left + (anchor.right - anchor.left - width) / 2, width,
                          workArea.left, workArea.right);
  const int top = inside(anchor.top + (anchor.bottom - anchor.top - height) / 2, height,
                         workArea.top, workArea.bottom);
  return PxRect{left, top, left + width, top + height};
}

int WizardPopupHit(WizardModel& m, int x, int y, int belowTop, int dpi) {
  // Controls are tested first because the close button (2..34 DIPs) lies inside the 36-DIP header
  // band and must stay clickable.
  if (WizardHitsControl(m, x, y)) return kHitClient;
  return belowTop < MainPixels(kWizHeaderDip, dpi) ? kHitCaption : kHitClient;
}

int WizardContentHit(WizardModel& m, int x, int y, int dpi) {
  // Transparent hands header points to the popup, which answers caption there and so lets the
  // header drag it.
  if (ui_panel_hits(&m.panel, x, y)) return kHitClient;
  return y < MainPixels(kWizHeaderDip, dpi) ? kHitTransparent : kHitClient;
}

}  // namespace tsn
