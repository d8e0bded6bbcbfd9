// What a crash leaves in a folder and that is no entry of it: set-asides of renames, shells that
// hold neither record nor content, a plain folder's stray record. None keeps a folder that lists
// empty from being removed; a set-aside goes back to its name when it is met while that name is
// free.
#include "core/fs/shells/Leftovers.h"

#include <algorithm>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/shells/Layout.h"
#include "core/fs/shells/Lost.h"
#include "core/names/NameCrypto.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr std::u16string_view kAsideStart = u".replaced-";
constexpr std::u16string_view kAsideEnd = u".tmp";
constexpr size_t kAsideDigits = 16;
// The longest name a backing folder takes, in bytes of UTF-8 (POSIX counts bytes; Windows
// counts 255 UTF-16 units, never fewer).
constexpr size_t kLongestName = 255;

bool IsHexDigits(std::u16string_view digits) {
  return digits.size() == kAsideDigits && std::all_of(digits.begin(), digits.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
         });
}

// A plain folder's record ("m", or one being written): what wrapping the folder into a shell
// writes before it moves, left where that move did not happen.
bool IsRecordFile(const sys::FolderEntry& entry) {
  return entry.kind == sys::EntryKind::kFile && !entry.info.isLink &&
         (ShellLayout::IsMetaName(entry.name) || ShellLayout::IsTempMetaName(entry.name));
}

// Removes a set-aside: a file, or a file shell with its content and record.
bool RemoveAside(const std::u16string& aside, const sys::EntryInfo& info) {
  if ((info.attributes & sys::kAttrDirectory) == 0 || info.isLink) return sys::RemoveFile(aside);
  sys::RemoveFile(ShellLayout::ContentOf(aside));
  sys::RemoveFile(ShellLayout::MetaOf(aside));
  sys::RemoveFile(ShellLayout::TempMetaOf(aside));
  return sys::RemoveFolder(aside);
}

// A file shell being made by a rename that a crash cut short: a record of a file (or one being
// written) and nothing else, no content.
bool IsContentlessFileShell(const std::u16string& shell) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(shell);
  if (!listing) return false;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (!ShellLayout::IsMetaName(entry.name) && !ShellLayout::IsTempMetaName(entry.name)) return false;
  }
  char kind = 0;
  std::vector<uint8_t> blob;
  return !ShellLayout::ReadMeta(shell, kind, blob) || kind == ShellLayout::kFileKind;
}

}  // namespace

std::u16string SetAsideName(std::u16string_view digits, std::u16string_view original) {
  std::u16string name;
  name.append(kAsideStart).append(digits).append(u"-").append(original).append(kAsideEnd);
  if (ToUtf8(name).size() > kLongestName) return {};
  return name;
}

bool IsSetAsideName(std::u16string_view name) {
  if (!name.starts_with(kAsideStart) || !name.ends_with(kAsideEnd)) return false;
  const std::u16string_view rest =
      name.substr(kAsideStart.size(), name.size() - kAsideStart.size() - kAsideEnd.size());
  if (rest.size() < kAsideDigits || !IsHexDigits(rest.substr(0, kAsideDigits))) return false;
  return rest.size() == kAsideDigits || (rest.size() > kAsideDigits + 1 && rest[kAsideDigits] == u'-');
}

std::optional<std::u16string> SetAsideOriginal(std::u16string_view name) {
  if (!IsSetAsideName(name)) return std::nullopt;
  const size_t from = kAsideStart.size() + kAsideDigits + 1;
  if (name.size() <= from + kAsideEnd.size()) return std::nullopt;
  const std::u16string original(name.substr(from, name.size() - from - kAsideEnd.size()));
  if (original == u"." || original == u".." || original.find_first_of(u"/\\") != std::u16string::npos) {
    return std::nullopt;
  }
  return original;
}

void VaultFsCore::HoldSetAsideLocked(const std::u16string& aside) { asidesInFlight.insert(aside); }

void VaultFsCore::ReleaseSetAsideLocked(const std::u16string& aside) { asidesInFlight.erase(aside); }

VaultFsCore::AsideOutcome VaultFsCore::RecoverSetAside(const std::u16string& folder,
                                                       const std::u16string& name) {
  const std::optional<std::u16string> original = SetAsideOriginal(name);
  if (!original) return AsideOutcome::kUntold;
  const std::u16string aside = sys::JoinPath(folder, name);
  const std::u16string home = sys::JoinPath(folder, *original);
  const std::vector<FolderNameIndex::Change> changes = translator.BeginEntryChanges({aside, home});
  MutexLock guard(OpenFiles().Lock());
  if (asidesInFlight.contains(aside)) return AsideOutcome::kInFlight;
  const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(aside);
  if (!info) return AsideOutcome::kRemoved;  // recovered meanwhile
  // A shell left under its name by the rename cut short keeps nothing (no content, or nothing
  // at all): the set-aside takes its place.
  if (!passthrough && IsShortenedName(ToUtf8(*original))) {
    if (IsHollowShell(home) && ClearHollowShell(home)) {
      sys::RemoveFolder(home);
    } else if ((info->attributes & sys::kAttrDirectory) != 0 && IsContentlessFileShell(home)) {
      sys::RemoveFile(ShellLayout::TempMetaOf(home));
      sys::RemoveFile(ShellLayout::MetaOf(home));
      sys::RemoveFolder(home);
    }
  }
  if (sys::MoveEntry(aside, home, 0)) return AsideOutcome::kRestored;
  const uint32_t err = sys::LastWinError();
  if (err != sys::kErrAlreadyExists && err != sys::kErrFileExists) return AsideOutcome::kFailed;
  return RemoveAside(aside, *info) ? AsideOutcome::kRemoved : AsideOutcome::kFailed;
}

bool VaultFsCore::ClearLeftovers(const std::u16string& folder, bool shell) {
  std::vector<sys::FolderEntry> leftovers;
  {
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
    if (!listing) return true;  // the removal tells
    sys::FolderEntry entry;
    while (listing->Next(entry)) {
      if (shell && (ShellLayout::IsMetaName(entry.name) || ShellLayout::IsTempMetaName(entry.name))) {
        continue;  // the shell's own record, which its removal takes
      }
      const bool leftover =
          IsSetAsideName(entry.name) ||
          (!passthrough && !shell && IsRecordFile(entry)) ||
          (!passthrough && entry.kind == sys::EntryKind::kFolder && !entry.info.isLink &&
           IsShortenedName(ToUtf8(entry.name)) &&
           IsHollowShell(sys::JoinPath(folder, entry.name)));
      if (!leftover) return false;
      leftovers.push_back(entry);
    }
  }
  for (const sys::FolderEntry& entry : leftovers) {
    const std::u16string path = sys::JoinPath(folder, entry.name);
    if (IsSetAsideName(entry.name)) {
      switch (RecoverSetAside(folder, entry.name)) {
        case AsideOutcome::kRemoved: break;
        case AsideOutcome::kUntold: RemoveAside(path, entry.info); break;
        default: return false;  // back under its name, or a rename's own
      }
    } else if (entry.kind == sys::EntryKind::kFolder) {
      if (ClearHollowShell(path)) sys::RemoveFolder(path);
    } else {
      sys::RemoveFile(path);
    }
  }
  return true;
}

}  // namespace tsn
