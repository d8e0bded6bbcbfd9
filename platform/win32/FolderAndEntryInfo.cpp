// A folder and entries in it, each read by its path as GetEntryInfo reads it.
#include "platform/Directory.h"

#include "platform/Path.h"
#include "platform/WinError.h"

namespace tsn::sys {

// Returns the folder's own info and fills `entry` with that of folder\name. When the folder is
// missing, is a link or is not a directory, the result is empty, `entry` stays reset and
// entryError stays kErrSuccess.
std::optional<EntryInfo> GetFolderAndEntryInfo(const std::u16string& folder,
                                               const std::u16string& name,
                                               std::optional<EntryInfo>& entry,
                                               uint32_t& entryError) {
  entry.reset();
  entryError = kErrSuccess;
  std::optional<EntryInfo> info = GetEntryInfo(folder);
  if (!info || info->isLink || (info->attributes & kAttrDirectory) == 0) return std::nullopt;
  entry = GetEntryInfo(JoinPath(folder, name));
  // Read at once, before any other call can overwrite the last error.
  if (!entry) entryError = LastWinError();
  return info;
}

std::optional<FolderReader> FolderReader::Open(const std::u16string& folder) {
  // Never empty; Info and EntryInfoOf read by path on each call.
  return FolderReader(folder, -1);
}

FolderReader::FolderReader(FolderReader&& other) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&& other) noexcept = default;
FolderReader::~FolderReader() = default;

std::optional<EntryInfo> FolderReader::Info() const {
  return GetEntryInfo(path_);
}

std::optional<EntryInfo> FolderReader::EntryInfoOf(const std::u16string& name) const {
  return GetEntryInfo(JoinPath(path_, name));
}

}  // namespace tsn::sys
