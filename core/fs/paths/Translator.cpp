// From mounted paths to backing paths: names checked, encrypted and looked up case-insensitively
// segment by segment below the deepest folder already translated; long-name shells recognised
// at the end of a path.
#include <algorithm>
#include <optional>

#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/paths/Translator.h"
#include "core/fs/shells/Damage.h"
#include "core/fs/shells/Layout.h"
#include "core/fs/shells/Lost.h"
#include "platform/BackingFolderLock.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/fsp/MountedPath.h"

namespace tsn {
namespace {

// Units a backing path may still grow by below its entry: the meta file of a shell and its
// temporary name, the content file, a name set aside beside it by a rename.
constexpr size_t kBackingSuffixUnits = 32;

// Bounds of the case-insensitive name index: folders and names held at most (about 600 bytes a
// name). A folder with more names is held as hashes of them, within their share of the memory
// budget: a new name there is still answered without a listing.
constexpr size_t kMaxIndexedFolders = 256;
constexpr size_t kMaxIndexedNames = size_t{1} << 16;
// Folders whose translation is remembered at most.
constexpr size_t kMaxTranslatedFolders = 8192;

// A segment of a mounted path may reach the backing folder only when it is a name Windows
// accepts and cannot climb out of its folder.
bool IsValidSegment(const std::u16string& segment) {
  return IsValidUtf16(segment) && sys::IsValidMountedSegment(ToUtf8(segment));
}

bool IsFolderEntry(const sys::EntryInfo& info) { return (info.attributes & sys::kAttrDirectory) != 0; }

// Whether the look-up that just failed found nothing there, rather than failing to look (a link
// met on the way beneath the backing folder, no descriptor or memory left, an I/O error): only
// then is a path missing.
bool LookedAndMissing(uint32_t error) {
  switch (error) {
    case sys::kErrCantResolveFilename:
    case sys::kErrTooManyOpenFiles:
    case sys::kErrNotEnoughMemory:
    case sys::kErrOutOfMemory:
    case sys::kErrNoSystemResources:
    case sys::kErrIoDevice: return false;
    default: return true;
  }
}

// What the memory of folders keeps of a folder a walk read.
TranslatedFolderMemo::Found Remembered(const std::u16string& path, const sys::EntryInfo& info) {
  return {path, info.volumeId, info.fileId};
}

// The mounted path without doubled or trailing separators, empty for the root: the memory of
// translated folders knows a folder by this form. `storage` holds it when it differs.
std::u16string_view CleanMountedPath(const std::u16string& mountedPath, std::u16string& storage) {
  bool clean = true;
  for (size_t i = 1; i < mountedPath.size() && clean; ++i) {
    clean = mountedPath[i] != u'\\' || (mountedPath[i - 1] != u'\\' && i + 1 != mountedPath.size());
  }
  if (clean) return mountedPath.size() == 1 ? std::u16string_view() : std::u16string_view(mountedPath);
  storage.clear();
  size_t start = 1;
  while (start <= mountedPath.size()) {
    size_t end = mountedPath.find(u'\\', start);
    if (end == std::u16string::npos) end = mountedPath.size();
    if (end > start) {
      storage += u'\\';
      storage.append(mountedPath, start, end - start);
    }
    start = end + 1;
  }
  return storage;
}

}  // namespace

std::u16string VaultFsCore::TranslateCI(const std::u16string& mountedPath) {
  std::u16string backingPath;
  return NT_SUCCESS(Translate(mountedPath, backingPath)) ? backingPath : std::u16string();
}

NTSTATUS VaultFsCore::Translate(const std::u16string& mountedPath, std::u16string& backingPath,
                                FinalEntry* finalEntry) {
  return translator.Translate(mountedPath, backingPath, finalEntry);
}

std::u16string VaultFsCore::ResolveSegmentCI(const std::u16string& parent,
                                             const std::u16string& segment, bool* isLink) {
  return translator.ResolveSegment(parent, segment, isLink);
}

void VaultFsCore::ResolveFinal(const std::u16string& backingPath, OpenFileCtx* ctx,
                               const FinalEntry* entry) {
  translator.ResolveFinal(backingPath, ctx, entry);
}

void VaultFsCore::ForgetFolderTree(const std::u16string& folder) {
  translator.ForgetFolderTree(folder);
  if (!passthrough) listingRows.ForgetTree(ExtPath(folder));
}

PathTranslator::PathTranslator(const std::u16string& root, bool passthrough,
                               std::string_view nameKey)
    : root_(root),
      passthrough_(passthrough),
      nameKey_(nameKey),
      folderMemo_(kMaxTranslatedFolders),
      nameIndex_([this](const std::u16string& folder,
                        const sys::FolderEntry& entry) { return PlainNameOfEntry(folder, entry); },
                 kMaxIndexedFolders, kMaxIndexedNames) {}

NTSTATUS PathTranslator::Translate(const std::u16string& mountedPath, std::u16string& backingPath,
                                   FinalEntry* finalEntry) {
  backingPath.clear();
  if (mountedPath.empty() || mountedPath[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
  std::u16string storage;
  return TranslateClean(CleanMountedPath(mountedPath, storage), backingPath, finalEntry, true);
}

NTSTATUS PathTranslator::TranslateClean(std::u16string_view clean, std::u16string& backingPath,
                                        FinalEntry* finalEntry, bool useMemo) {
  // Read before the first look at the disk: what the look-ups find is remembered only when no
  // folder moved or went since.
  const uint64_t epoch = folderMemo_.Epoch();
  std::u16string path = root_;
  size_t start = 1;
  // The last segment looked at: known when it was read under the name it keeps in the path
  // (the root is not read).
  FinalEntry last;
  // The first segment below a remembered folder, as the check of that folder read it (its
  // backing name, empty when it was not read then, and what was found under that name).
  std::u16string readName;
  std::optional<sys::EntryInfo> readEntry;
  uint32_t readError = sys::kErrSuccess;
  // The walk starts from the deepest remembered folder above the last segment, read again
  // without following a link: anything but the very folder that was remembered there sends it
  // back to the root. The same reach of the folder reads the segment below it.
  if (useMemo) {
    for (size_t cut = clean.rfind(u'\\'); cut != std::u16string_view::npos && cut > 0;
         cut = clean.rfind(u'\\', cut - 1)) {
      std::optional<TranslatedFolderMemo::Found> known = folderMemo_.Find(clean.substr(0, cut));
      if (!known) continue;
      const size_t next = clean.find(u'\\', cut + 1);
      const std::u16string segment(
          clean.substr(cut + 1, next == std::u16string_view::npos ? next : next - cut - 1));
      if (IsValidSegment(segment)) readName = passthrough_ ? segment : DiskNameOf(segment);
      std::optional<sys::EntryInfo> now =
          readName.empty() ? sys::GetEntryInfo(known->backing)
                           : sys::GetFolderAndEntryInfo(known->backing, readName, readEntry, readError);
      if (!now || now->isLink || !IsFolderEntry(*now) || now->volumeId != known->volumeId ||
          now->fileId != known->fileId) {
        folderMemo_.ForgetStale(clean.substr(0, cut));
        return TranslateClean(clean, backingPath, finalEntry, false);
      }
      path = std::move(known->backing);
      start = cut + 1;
      last = FinalEntry{true, std::move(now), std::nullopt};
      break;
    }
  }
  bool missed = false;  // an earlier segment does not exist: nothing below it is looked up
  while (start <= clean.size()) {
    size_t end = clean.find(u'\\', start);
    if (end == std::u16string_view::npos) end = clean.size();
    const std::u16string segment(clean.substr(start, end - start));
    const bool inner = end != clean.size();  // a folder on the way, not the entry itself
    start = end + 1;
    if (!IsValidSegment(segment)) return STATUS_OBJECT_NAME_INVALID;

    if (passthrough_) {
      // The backing folder's lock file belongs to the system, not to the drive.
      if (path == root_ && sys::NamesBackingFolderLock(segment)) return STATUS_OBJECT_NAME_INVALID;
      path = sys::JoinPath(path, segment);
      if (!sys::FitsPathLimit(path, kBackingSuffixUnits)) return STATUS_NAME_TOO_LONG;
      last = FinalEntry{true, std::nullopt, std::move(last.info)};
      if (!missed) {
        uint32_t error = sys::kErrSuccess;
        if (!readName.empty()) {
          last.info = std::move(readEntry);
          error = readError;
          readName.clear();
        } else {
          last.info = sys::GetEntryInfo(path);
          if (!last.info) error = sys::LastWinError();
        }
        if (!last.info && !LookedAndMissing(error)) return FailedCallStatus(error);
        if (!last.info) {
          // Below a remembered folder that has gone since, the walk would give the same path
          // and the same answer: nothing there.
          missed = true;
        } else if (last.info->isLink) {
          return STATUS_OBJECT_NAME_INVALID;
        } else if (inner && IsFolderEntry(*last.info)) {
          folderMemo_.Remember(clean.substr(0, end), Remembered(path, *last.info), ExtPath(path),
                               epoch);
        }
      }
      continue;
    }

    const std::u16string ownName = DiskNameOf(segment);
    if (ownName.empty()) return STATUS_OBJECT_NAME_INVALID;
    std::u16string diskName;
    // The folder this segment is looked up in, as the previous segment read it.
    last = FinalEntry{true, std::nullopt, last.known ? std::move(last.info) : std::nullopt};
    if (!missed) {
      bool isLink = false;
      uint32_t failed = sys::kErrSuccess;
      const bool read = !readName.empty() && readName == ownName;
      readName.clear();
      diskName = FindSegment(path, segment, ownName, &isLink, &last.info,
                             last.folder ? &*last.folder : nullptr, &failed,
                             read ? &readEntry : nullptr, readError);
      if (isLink) return STATUS_OBJECT_NAME_INVALID;
      if (failed != sys::kErrSuccess) return FailedCallStatus(failed);
      // A shell that lost its record is reached by its own disk name, as it is listed.
      if (diskName.empty() && IsShortenedName(ToUtf8(segment))) {
        const std::u16string lost = sys::JoinPath(path, segment);
        if (const std::optional<char> kind = LostShellKind(lost)) {
          diskName = segment;
          last.info = sys::GetEntryInfo(lost);
          last.shellKind = *kind;
          if (!last.info) diskName.clear();
        }
      }
      // Found under another letter case: read later by whoever needs it.
      if (!diskName.empty() && !last.info) last.known = false;
      // A shell found under this name's own disk name: its record must name it before anything
      // goes through it.
      if (last.info && diskName == ownName && IsFolderEntry(*last.info) &&
          IsShortenedName(ToUtf8(diskName))) {
        bool kindless = false;
        const NTSTATUS checked =
            CheckShellRecord(sys::JoinPath(path, diskName), segment, last.shellKind, kindless);
        if (!NT_SUCCESS(checked)) {
          // The entry the path ends at, though it cannot be used, can still be removed.
          if (kindless && !inner && finalEntry != nullptr) {
            backingPath = ExtPath(sys::JoinPath(path, diskName));
            finalEntry->kindless = true;
          }
          return checked;
        }
      }
    }
    if (diskName.empty()) {
      diskName = ownName;
      missed = true;
    }
    path = sys::JoinPath(path, diskName);
    if (!sys::FitsPathLimit(path, kBackingSuffixUnits)) return STATUS_NAME_TOO_LONG;
    // A folder read under its own disk name (a folder shell whose record names a folder) is
    // remembered; one found under another letter case is not: the name index answers for it.
    if (inner && !missed && last.info && IsFolderEntry(*last.info) && !last.info->isLink &&
        (!IsShortenedName(ToUtf8(diskName)) || last.shellKind == ShellLayout::kFolderKind)) {
      folderMemo_.Remember(clean.substr(0, end), Remembered(path, *last.info), ExtPath(path),
                           epoch);
    }
  }
  backingPath = ExtPath(path);
  if (finalEntry != nullptr) *finalEntry = std::move(last);
  return STATUS_SUCCESS;
}

std::u16string PathTranslator::ResolveSegment(const std::u16string& parent,
                                              const std::u16string& segment, bool* isLink) {
  const std::u16string diskName = DiskNameOf(segment);
  if (diskName.empty()) return {};
  return FindSegment(parent, segment, diskName, isLink);
}

// The exact disk name first; else the first entry of the parent whose plain name matches.
std::u16string PathTranslator::FindSegment(const std::u16string& parent,
                                           const std::u16string& segment,
                                           const std::u16string& diskName, bool* isLink,
                                           std::optional<sys::EntryInfo>* exact,
                                           const sys::EntryInfo* parentInfo,
                                           uint32_t* failed,
                                           std::optional<sys::EntryInfo>* readAlready,
                                           uint32_t readError) {
  if (isLink != nullptr) *isLink = false;
  std::optional<sys::EntryInfo> found;
  uint32_t error = readError;
  if (readAlready != nullptr) {
    found = std::move(*readAlready);
  } else {
    found = sys::GetEntryInfo(sys::JoinPath(parent, diskName));
    if (!found) error = sys::LastWinError();
  }
  if (found) {
    if (isLink != nullptr) *isLink = found->isLink;
    if (exact != nullptr) *exact = std::move(found);
    return diskName;
  }
  if (failed != nullptr && !LookedAndMissing(error)) {
    *failed = error;
    return {};
  }
  const std::optional<FolderNameIndex::Match> match =
      nameIndex_.Find(ExtPath(parent), segment, parentInfo);
  if (!match) return {};
  if (isLink != nullptr) *isLink = match->isLink;
  return match->diskName;
}

// Not an entry of the vault: a foreign file, a shell without a readable meta file (which may
// still get one), a link under a shell's name.
FolderNameIndex::PlainName PathTranslator::PlainNameOfEntry(const std::u16string& folder,
                                                            const sys::FolderEntry& entry) {
  FolderNameIndex::PlainName result;
  const std::string name = ToUtf8(entry.name);
  std::optional<std::string> plain;
  if (!IsShortenedName(name)) {
    plain = DecryptDiskName(name);
  } else if (!entry.info.isLink) {
    char kind = 0;
    std::vector<uint8_t> blob;
    if (ShellLayout::ReadMeta(sys::JoinPath(folder, entry.name), kind, blob)) {
      plain = DecryptNameBytes(blob);
    }
    result.settled = plain.has_value() || (entry.info.attributes & sys::kAttrDirectory) == 0;
  }
  if (plain) result.name = ToUtf16(*plain);
  return result;
}

std::vector<FolderNameIndex::Change> PathTranslator::BeginEntryChanges(
    std::initializer_list<std::u16string> entryPaths) {
  std::vector<FolderNameIndex::Change> changes;
  if (passthrough_) return changes;
  for (const std::u16string& entryPath : entryPaths) {
    const std::u16string path = ExtPath(entryPath);
    const std::u16string folder = sys::ParentPath(path);
    if (entryPath.empty() || folder.empty()) continue;
    const bool begun = std::any_of(changes.begin(), changes.end(),
                                   [&](const FolderNameIndex::Change& c) { return c.Folder() == folder; });
    if (!begun) changes.push_back(nameIndex_.BeginChange(folder));
  }
  for (FolderNameIndex::Change& change : changes) {
    for (const std::u16string& entryPath : entryPaths) {
      if (!entryPath.empty()) change.Touch(ExtPath(entryPath));
    }
  }
  return changes;
}

void PathTranslator::ForgetFolderTree(const std::u16string& folder) {
  folderMemo_.ForgetTree(ExtPath(folder));
  if (!passthrough_) nameIndex_.ForgetTree(ExtPath(folder));
}

void PathTranslator::ResolveFinal(const std::u16string& backingPath, OpenFileCtx* ctx,
                                  const FinalEntry* entry) {
  ctx->backingPath = backingPath;
  ctx->shellPath.clear();
  ctx->isShell = false;
  if (passthrough_) return;
  if (backingPath == ExtPath(root_)) return;  // the drive's root is never a shell
  if (!IsShortenedName(ToUtf8(sys::LastPathSegment(backingPath)))) return;
  const std::optional<sys::EntryInfo> info =
      entry != nullptr && entry->known ? entry->info : sys::GetEntryInfo(backingPath);
  if (!info) return;  // a missing entry is the caller's to find
  // The translation read the record already.
  char kind = entry != nullptr && entry->known ? entry->shellKind : 0;
  std::vector<uint8_t> blob;
  if (kind == 0 && (info->isLink || !ShellLayout::ReadMeta(backingPath, kind, blob))) {
    const std::optional<char> lost = info->isLink ? std::nullopt : LostShellKind(backingPath);
    if (!lost) {
      if (!info->isLink) ReportUndecodedShell(backingPath);
      ctx->missing = true;
      return;
    }
    kind = *lost;
  }
  ctx->isShell = true;
  ctx->shellPath = backingPath;
  if (kind == ShellLayout::kFileKind) ctx->backingPath = ShellLayout::ContentOf(backingPath);
}

}  // namespace tsn
