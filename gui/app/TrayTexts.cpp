/*
 * Produces the tray's texts: the tooltip from a snapshot, cuts of text to fixed-size fields, names
 * shortened by code point, the grace time and the start switch.
 */
#include "gui/app/TrayTexts.h"

#include "platform/Utf.h"
#include "service/MountSession.h"

namespace tsn {

std::u16string TrayTooltipText(const UiStateSnapshot& s) {
  std::u16string tip = kTrayProductName;
  if (s.loggedIn) tip += u" — " + s.displayName;
  if (s.mounted) {
    tip += u" | " + s.mountPoint + u" 已挂载";
    if (s.offlineGrace) tip += u"（宽限剩余 " + GraceRemainText(s.graceSecondsLeft) + u"）";
  }
  if (!s.busyText.empty()) tip += u" | " + s.busyText;
  return tip;
}

std::u16string CutToField(std::u16string_view text, size_t fieldUnits) {
  if (fieldUnits == 0) return {};
  // Keeps one unit for the terminator. A 200-unit text in a 128-unit field keeps 127 units, or 126
  // when unit 127 is a high surrogate.
  size_t keep = text.size() < fieldUnits - 1 ? text.size() : fieldUnits - 1;
  if (keep < text.size() && keep > 0) {
    const char16_t last = text[keep - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --keep;  // do not split a surrogate pair
  }
  return std::u16string(text.substr(0, keep));
}

// keep holds the units of the first maxChars − 1 characters. The function returns as soon as
// maxChars characters are passed and more remain. With 24, a 24-character name stays whole, and a
// 25-character one becomes 23 characters and "…". A lone surrogate counts as one character.
std::u16string ShortenName(std::u16string_view name, size_t maxChars) {
  size_t end = 0;    // units of the characters passed
  size_t chars = 0;  // characters passed
  size_t keep = 0;   // units of the first maxChars − 1 characters
  while (end < name.size()) {
    if (chars + 1 == maxChars) keep = end;
    if (chars == maxChars) return std::u16string(name.substr(0, keep)) + u"…";
    const bool pair = name[end] >= 0xD800 && name[end] <= 0xDBFF && end + 1 < name.size() &&
                      name[end + 1] >= 0xDC00 && name[end + 1] <= 0xDFFF;
    end += pair ? 2 : 1;
    ++chars;
  }
  return std::u16string(name);
}

std::u16string GraceRemainText(int64_t seconds) { return ToUtf16(FmtRemain(seconds)); }

bool HasMinimizedSwitch(std::u16string_view commandLine) {
  return commandLine.find(u"--minimized") != std::u16string_view::npos;
}

}  // namespace tsn
