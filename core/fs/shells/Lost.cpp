#include "core/fs/shells/Lost.h"

#include <vector>

#include "core/format/VaultFileFormat.h"
#include "core/fs/shells/Layout.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

bool IsRecordName(std::u16string_view name) {
  return ShellLayout::IsMetaName(name) || ShellLayout::IsTempMetaName(name);
}

// A shell folder with no record of its own that can be read: no meta file, or one that is
// empty or does not parse (a power cut can leave a record that was never synced empty), and no
// new record beside it that names it.
bool HasNoRecord(const std::u16string& shell) {
  char kind = 0;
  std::vector<uint8_t> blob;
  return !ShellLayout::ReadMeta(shell, kind, blob);
}

}  // namespace

std::optional<char> LostShellKind(const std::u16string& shell) {
  const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(shell);
  if (!info || info->isLink || (info->attributes & sys::kAttrDirectory) == 0) return std::nullopt;
  if (!HasNoRecord(shell)) return std::nullopt;
  const std::optional<sys::EntryInfo> content = sys::GetEntryInfo(ShellLayout::ContentOf(shell));
  if (content && !content->isLink && (content->attributes & sys::kAttrDirectory) == 0 &&
      content->size > kVaultHeaderSize) {
    return ShellLayout::kFileKind;
  }
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(shell);
  if (!listing) return std::nullopt;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (!ShellLayout::IsLayoutName(entry.name) && !IsRecordName(entry.name)) {
      return ShellLayout::kFolderKind;
    }
  }
  return std::nullopt;
}

bool IsHollowShell(const std::u16string& shell) {
  const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(shell);
  if (!info || info->isLink || (info->attributes & sys::kAttrDirectory) == 0) return false;
  return HasNoRecord(shell) && !LostShellKind(shell);
}

bool ClearHollowShell(const std::u16string& shell) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(shell);
  if (!listing) return sys::LastWinError() == sys::kErrFileNotFound;
  sys::FolderEntry entry;
  bool empty = true;
  while (listing->Next(entry)) empty = false;
  if (empty) return true;
  if (!HasNoRecord(shell) || LostShellKind(shell)) return false;
  const std::u16string content = ShellLayout::ContentOf(shell);
  const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(content);
  if (info && !info->isLink && (info->attributes & sys::kAttrDirectory) == 0) {
    sys::RemoveFile(content);
  }
  sys::RemoveFile(ShellLayout::TempMetaOf(shell));
  listing = sys::FolderListing::Open(shell);
  return listing && !listing->Next(entry);
}

}  // namespace tsn
