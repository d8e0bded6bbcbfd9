// What the tray icon says: its tooltip, the cuts its text fields make, and the start switch of
// the tray program. No windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gui/windows/MainHost.h"

namespace tsn {

// The product name: the tooltip's start and the title of the controller's balloons.
inline constexpr char16_t kTrayProductName[] = u"岚匣加密磁盘";
// Before the reason of a preference file left as it was.
inline constexpr char16_t kPrefsNotSaved[] = u"设置未保存：";

// Sizes, in UTF-16 units with the terminating null, of the icon record's text fields.
inline constexpr size_t kTipField = 128;
inline constexpr size_t kBalloonTitleField = 64;
inline constexpr size_t kBalloonTextField = 256;

// The tooltip for the snapshot, whole: the product name, " — " and the user when logged in,
// " | " and the mounted drive (with the grace left while offline), " | " and the busy text.
std::u16string TrayTooltipText(const UiStateSnapshot& snapshot);

// The text as a field of `fieldUnits` units holds it: at most fieldUnits − 1 units, and never
// the first half of a surrogate pair at the cut.
std::u16string CutToField(std::u16string_view text, size_t fieldUnits);

// A name as the tray menu shows it: whole when it has at most `maxChars` characters, else its
// first maxChars − 1 characters and "…" (a character is a code point: a surrogate pair is never
// split).
inline constexpr size_t kTrayMenuNameChars = 24;
std::u16string ShortenName(std::u16string_view name, size_t maxChars = kTrayMenuNameChars);

// The remaining offline grace as the tooltip and the menu show it ("H 小时 M 分", …).
std::u16string GraceRemainText(int64_t seconds);

// Whether the tray program starts hidden: "--minimized" anywhere in its command line
// (case-sensitive, also inside a longer argument).
bool HasMinimizedSwitch(std::u16string_view commandLine);

}  // namespace tsn
