// The texts of the update prompt: what is offered, from which version, how large, and why.
#pragma once

#include <string>

#include "gui/dialogs/UpdateCheck.h"

namespace tsn {

inline constexpr char16_t kUpdatePromptCaption[] = u"检查更新 - 岚匣加密磁盘";
inline constexpr char16_t kUpdateImportantLine[] = u"该版本包含重要修复，建议尽快升级";

// "发现新版本 v<version>", followed by "（重要更新）" for an important release.
std::u16string UpdateHeadline(const UpdateInfo& info);

// "当前版本 v<current>  →  新版本 v<version>，升级包 <size>"; a null `currentVersion` counts as
// empty.
std::u16string UpdateVersionLine(const UpdateInfo& info, const char* currentVersion);

// The release notes as they are (line ends included), or "（无更新说明）" when there are none.
std::u16string UpdateNotesText(const UpdateInfo& info);

}  // namespace tsn
