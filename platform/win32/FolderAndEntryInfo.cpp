// A folder and one entry in it, each read by its path as GetEntryInfo reads it.
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/WinError.h"

namespace tsn::sys {

std::optional<EntryInfo> GetFolderAndEntryInfo(const std::u16string& folder,
                                               const std::u16string& name,
                                               std::optional<EntryInfo>& entry,
                                               uint32_t& entryError) {
  entry.reset();
  entryError = kErrSuccess;
  std::optional<EntryInfo> info = GetEntryInfo(folder);
  if (!info || info->isLink || (info->attributes & kAttrDirectory) == 0) return std::nullopt;
  entry = GetEntryInfo(JoinPath(folder, name));
  if (!entry) entryError = LastWinError();
  return info;
}

}  // namespace tsn::sys
