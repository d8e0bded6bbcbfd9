/*
 * Pure functions that turn a UiStateSnapshot into the main window's texts: the user line, the
 * avatar initial, the rows placeholder, each row's subtitle and the two status texts. Two more
 * place the status line's text boxes and pick a button's colours from the palette, its widget
 * flags and its hover fade. None of them keeps state, so they can be called in any order on any
 * snapshot.
 */
#include "gui/windows/MainView.h"

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Panel.h"
#include "gui/windows/MainContent.h"
#include "platform/Utf.h"
#include "service/MountSession.h"

namespace tsn {
namespace {

// FmtRemain's narrow text, converted to UTF-16 for the grace lines.
std::u16string Remain(int64_t seconds) { return ToUtf16(FmtRemain(seconds)); }

}  // namespace

std::u16string MainUserLine(const UiStateSnapshot& s) {
  if (s.userCode.empty()) return s.displayName;
  return s.displayName + u"  ·  " + s.userCode;
}

std::u16string MainAvatarInitial(const UiStateSnapshot& s) {
  return s.displayName.empty() ? u"?" : s.displayName.substr(0, 1);
}

const char16_t* MainRowsPlaceholder(const UiStateSnapshot& s) {
  if (!s.loggedIn) return u"登录后显示保险库列表";
  if (!s.vaults.empty()) return nullptr;
  // The failure text only shows while nothing runs: a logged-in user with no rows, a failed list
  // and a busy refresh sees the loading text instead.
  if (s.vaultListFailed && s.busyText.empty()) return kMainListFailedPlaceholder;
  return s.busyText.empty() ? u"（暂无保险库——点击「新建加密磁盘」创建）" : u"（加载中…）";
}

std::u16string MainRowSubtitle(const UiStateSnapshot& s, size_t row) {
  if (row >= s.vaults.size()) return {};
  std::u16string text = s.vaults[row].zeroKnowledge ? u"零知识（服务端不持密钥）" : u"托管（可找回）";
  // Only the row MainRowMounted accepts gets the drive and, during offline grace, the time left.
  if (MainRowMounted(s, row)) {
    text += u"  ·  已挂载 " + s.mountPoint;
    if (s.offlineGrace) text += u"  ·  宽限剩余 " + Remain(s.graceSecondsLeft);
  }
  return text;
}

std::u16string MainStatusLeft(const UiStateSnapshot& s) {
  // The busy text beats everything and a failure beats the mount line. A status text that is not a
  // failure shows only while nothing is mounted.
  if (!s.busyText.empty()) return s.busyText;
  if (s.statusFailed && !s.statusText.empty()) return s.statusText;
  if (s.mounted && s.offlineGrace) {
    return u"离线宽限剩余 " + Remain(s.graceSecondsLeft) + u"（到期自动卸载）";
  }
  if (s.mounted) return u"已挂载：" + s.mountedVaultName + u" → " + s.mountPoint;
  if (!s.statusText.empty()) return s.statusText;
  return u"就绪";
}

std::u16string MainStatusRight(const UiStateSnapshot& s) {
  return s.loggedIn ? s.displayName : u"未登录";
}

MainStatusBoxes MainStatusLayout(float w, float h, float rightWidth) {
  constexpr float kSide = 12.0f;
  constexpr float kGap = 12.0f;
  const float line = w - 2 * kSide;
  // One DIP to spare, so that rounding never trims the right-hand text.
  float right = rightWidth > 0 ? rightWidth + 1.0f : 0.0f;
  if (right > line / 2) right = line / 2;
  const float top = h - kMainStatusHeight;
  MainStatusBoxes boxes;
  boxes.right = ui_rect{w - kSide - right, top, w - kSide, h};
  boxes.left = ui_rect{kSide, top, boxes.right.left - (right > 0 ? kGap : 0.0f), h};
  return boxes;
}

MainButtonColors MainButtonPaint(const ui_palette& p, bool primary, uint32_t flags, float fade) {
  // Fade is clamped to 0..1. For a primary button, disabled wins over pressed, which wins over the
  // hover blend. For the others, pressed wins over disabled. Unpressed fill strength is 0.55 +
  // 0.45·t, from 0.55 at rest to 1 at full hover.
  const float t = fade < 0.0f ? 0.0f : (fade > 1.0f ? 1.0f : fade);
  const bool disabled = (flags & UI_WIDGET_DISABLED) != 0;
  const bool pressed = (flags & UI_WIDGET_PRESSED) != 0;
  if (primary) {
    ui_color fill = ui_color_lerp(p.accent, p.accent_hover, t);
    if (disabled) {
      fill = ui_color_fade(p.accent, 0.35f);
    } else if (pressed) {
      fill = p.accent_pressed;
    }
    return {fill, p.on_accent};
  }
  ui_color fill = p.pressed_fill;
  if (!pressed) {
    float f = 0.45f * t + 0.55f;
    f = disabled ? 0.35f : (f > 1.0f ? 1.0f : f);
    fill = ui_color_fade(p.hover_fill, f);
  }
  return {fill, disabled ? p.text_dim : p.text};
}

}  // namespace tsn
