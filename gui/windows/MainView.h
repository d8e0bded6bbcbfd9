// What the main window's content shows for a snapshot: the header and status texts, each
// row's subtitle, the placeholder of an empty rows area, and the colours of a button.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gui/toolkit/Theme.h"
#include "gui/windows/MainHost.h"

namespace tsn {

inline constexpr char16_t kMainLoggedOutHeader[] = u"未登录——登录后可查看与挂载保险库";
// The rows area of a logged-in user whose vault list could not be read.
inline constexpr char16_t kMainListFailedPlaceholder[] = u"（未能读取保险库列表——原因见下方状态栏，可点击「刷新」重试）";

// The user card's line: the name, then "  ·  " and the user code when there is one.
std::u16string MainUserLine(const UiStateSnapshot& s);
// The character of the avatar disc: the name's first UTF-16 unit, "?" for an empty name.
std::u16string MainAvatarInitial(const UiStateSnapshot& s);
// The text centred in the rows area instead of rows; null when rows are drawn.
const char16_t* MainRowsPlaceholder(const UiStateSnapshot& s);
// The second line of row `row`: the wrap mode and, for the mounted row, the drive and the
// grace left.
std::u16string MainRowSubtitle(const UiStateSnapshot& s, size_t row);
// The status line's left and right texts. The left one: the busy text, else a failure
// (statusFailed), else the grace or mount line, else the status text or "就绪".
std::u16string MainStatusLeft(const UiStateSnapshot& s);
std::u16string MainStatusRight(const UiStateSnapshot& s);

// The status line's text boxes in a content area of w × h DIPs: the right-hand text, `rightWidth`
// DIPs wide, at the trailing end (never more than half the line), and the left text in all the
// width it leaves, 12 DIPs apart.
struct MainStatusBoxes {
  ui_rect left;
  ui_rect right;
};
MainStatusBoxes MainStatusLayout(float w, float h, float rightWidth);

struct MainButtonColors {
  ui_color fill;
  ui_color label;
};
// A button's fill and label colour from its widget flags and hover fade.
MainButtonColors MainButtonPaint(const ui_palette& p, bool primary, uint32_t flags, float fade);

}  // namespace tsn
