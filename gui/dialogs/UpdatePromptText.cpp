/*
 * Builds the update prompt's headline, version line and notes from an UpdateInfo, converting its
 * UTF-8 fields to UTF-16.
 */
#include "gui/dialogs/UpdatePromptText.h"

#include "gui/dialogs/SizeText.h"
#include "platform/Utf.h"

namespace tsn {

std::u16string UpdateHeadline(const UpdateInfo& info) {
  std::u16string text = u"发现新版本 v" + ToUtf16(info.version);
  if (info.force) text += u"（重要更新）";
  return text;
}

std::u16string UpdateVersionLine(const UpdateInfo& info, const char* currentVersion) {
  // The signed size is cast to unsigned before FmtSize formats it.
  return u"当前版本 v" + ToUtf16(currentVersion ? currentVersion : "") + u"  →  新版本 v" +
         ToUtf16(info.version) + u"，升级包 " + FmtSize(static_cast<uint64_t>(info.fileSize));
}

std::u16string UpdateNotesText(const UpdateInfo& info) {
  // Empty notes show the fixed placeholder. Otherwise the notes are converted unchanged.
  return info.notes.empty() ? u"（无更新说明）" : ToUtf16(info.notes);
}

}  // namespace tsn
