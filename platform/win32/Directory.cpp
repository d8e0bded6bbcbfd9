#include "platform/Directory.h"

#include <windows.h>

#include <memory>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/win32/Beneath.h"
#include "platform/win32/HandleInfo.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }
uint64_t TimeOf(const FILETIME& time) { return Join(time.dwHighDateTime, time.dwLowDateTime); }
uint64_t TimeOf(const LARGE_INTEGER& time) { return static_cast<uint64_t>(time.QuadPart); }

// Attributes, times and length as GetFileAttributesExW reports them.
EntryInfo InfoFromData(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  EntryInfo info;
  info.attributes = data.dwFileAttributes;
  info.creationTime = TimeOf(data.ftCreationTime);
  info.lastAccessTime = TimeOf(data.ftLastAccessTime);
  info.lastWriteTime = TimeOf(data.ftLastWriteTime);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    info.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
  }
  info.changeTime = info.lastWriteTime;
  return info;
}

// One entry of a listing read through the folder's handle. A reparse point's tag is in EaSize.
EntryInfo InfoFromListed(const FILE_ID_BOTH_DIR_INFO& listed) {
  EntryInfo info;
  info.attributes = listed.FileAttributes;
  info.creationTime = TimeOf(listed.CreationTime);
  info.lastAccessTime = TimeOf(listed.LastAccessTime);
  info.lastWriteTime = TimeOf(listed.LastWriteTime);
  if ((listed.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    info.size = static_cast<uint64_t>(listed.EndOfFile.QuadPart);
  }
  info.changeTime = info.lastWriteTime;
  info.isLink = IsLinkTag(listed.FileAttributes, listed.EaSize);
  return info;
}

// Links, junctions and every other reparse point are not entered.
EntryKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

// The volume's serial number and the entry's index on it, read through a handle of the entry
// itself (a reparse point is opened, not followed); left 0 when it cannot be opened.
void FillIdentity(const std::u16string& path, EntryInfo& info) {
  const DWORD saved = ::GetLastError();
  OwnedHandle entry(::CreateFileW(WidePtr(path), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (entry.Get() != INVALID_HANDLE_VALUE) {
    if (const std::optional<EntryInfo> held = InfoOfHandle(entry.Get())) {
      info.volumeId = held->volumeId;
      info.fileId = held->fileId;
    }
  } else {
    entry.Release();
  }
  ::SetLastError(saved);
}

// An entry outside every held backing folder, by its path.
std::optional<EntryInfo> InfoByPath(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WidePtr(path), GetFileExInfoStandard, &data)) return std::nullopt;
  EntryInfo info = InfoFromData(data);
  FillIdentity(path, info);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only a search names the kind of reparse point; cloud placeholders are not links.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(WidePtr(path), &found);
    if (search == INVALID_HANDLE_VALUE) {
      info.isLink = true;  // cannot tell: treat it as the link it may be
    } else {
      info.isLink = IsLinkTag(found.dwFileAttributes, found.dwReserved0);
      ::FindClose(search);
    }
  }
  return info;
}

// What one entry beneath a held folder is, read through a handle of the entry itself; a
// reparse point the system went through all the same is reported as the link it is.
std::optional<EntryInfo> InfoBeneath(const Beneath& at) {
  OpenedEntry entry;
  if (!OpenBeneath(at, OpenHow{}, entry)) return std::nullopt;
  std::optional<EntryInfo> info = InfoOfHandle(entry.handle.Get());
  if (!info) return std::nullopt;
  if (entry.followed) {
    info->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    info->isLink = true;
  } else {
    info->isLink = IsLinkTag(entry.attributes, entry.reparseTag);
  }
  return info;
}

// Opens the folder to be listed as itself: beneath a held folder, never through a reparse point.
OwnedHandle OpenListedFolder(const std::u16string& folder, bool followLink) {
  OpenHow how;
  how.access = FILE_LIST_DIRECTORY;
  how.options = FILE_DIRECTORY_FILE;
  OpenedEntry opened;
  if (const std::optional<Beneath> at = FindBeneath(folder)) {
    if (!OpenBeneath(*at, how, opened) || RefusedAsReparsePoint(opened)) return {};
    return std::move(opened.handle);
  }
  OwnedHandle handle(::CreateFileW(
      WidePtr(LongPath(folder)), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) {
    handle.Release();
    return {};
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return {};
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetLastError(ERROR_DIRECTORY);
    return {};
  }
  if (!followLink && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return {};
  }
  return handle;
}

}  // namespace

std::optional<EntryInfo> GetEntryInfo(const std::u16string& path) {
  if (const std::optional<Beneath> at = FindBeneath(path)) return InfoBeneath(*at);
  return InfoByPath(path);
}

bool CreateFolder(const std::u16string& path) {
  const std::optional<Beneath> at = FindBeneath(path);
  if (!at) return ::CreateDirectoryW(WidePtr(path), nullptr) != 0;
  if (at->names.empty() && CheckBeneath(*at)) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  ParentBeneath parent;
  if (!parent.Open(*at)) return false;
  OpenHow how;
  how.access = FILE_LIST_DIRECTORY;
  how.disposition = FILE_CREATE;
  how.options = FILE_DIRECTORY_FILE;
  OpenedEntry made;
  return OpenName(parent.Folder(), parent.Name(), how, made);
}

// A reparse point as the last name is removed itself, never what it leads to.
bool RemoveFolder(const std::u16string& path) {
  const std::optional<Beneath> at = FindBeneath(path);
  // The held folder's own name stands in the folder above it, outside every held one: it goes
  // by its path.
  if (!at || (at->names.empty() && CheckBeneath(*at))) {
    return ::RemoveDirectoryW(WidePtr(LongPath(path))) != 0;
  }
  OpenHow how;
  how.access = DELETE;
  how.options = FILE_DIRECTORY_FILE;
  OpenedEntry entry;
  if (!OpenBeneath(*at, how, entry)) return false;
  if (entry.followed) return !RefusedAsReparsePoint(entry);
  return DeleteOpenEntry(entry.handle.Get());
}

std::optional<uint64_t> FreeDiskSpace(const std::u16string& path) {
  ULARGE_INTEGER totalFree{};
  if (!::GetDiskFreeSpaceExW(WidePtr(path), nullptr, nullptr, &totalFree)) return std::nullopt;
  return totalFree.QuadPart;
}

std::u16string LongPathForm(const std::u16string& path) {
  static constexpr char16_t kPrefix[] = u"\\\\?\\";
  if (path.compare(0, 4, kPrefix) == 0) return path;
  return kPrefix + path;
}

// A listing reads the folder through its own handle, a buffer of entries at a time.
struct FolderListing::State {
  static constexpr size_t kBufferBytes = 16 * 1024;

  OwnedHandle folder;
  std::unique_ptr<uint64_t[]> buffer{new uint64_t[kBufferBytes / sizeof(uint64_t)]};
  size_t at = 0;      // the next entry's offset in the buffer
  size_t filled = 0;  // 0: the buffer is to be read again

  const FILE_ID_BOTH_DIR_INFO* Next();
};

// The next record of the folder, reading the next buffer of them when needed; nothing at the end
// (last error kErrSuccess) or when the read fails.
const FILE_ID_BOTH_DIR_INFO* FolderListing::State::Next() {
  if (filled == 0) {
    if (!::GetFileInformationByHandleEx(folder.Get(), FileIdBothDirectoryInfo, buffer.get(),
                                        kBufferBytes)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) ::SetLastError(ERROR_SUCCESS);
      return nullptr;
    }
    filled = kBufferBytes;
    at = 0;
  }
  const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
      reinterpret_cast<const char*>(buffer.get()) + at);
  if (record->NextEntryOffset == 0) {
    filled = 0;
  } else {
    at += record->NextEntryOffset;
  }
  return record;
}

std::optional<FolderListing> FolderListing::Open(const std::u16string& folder, bool followLink) {
  if (FileFaultHooks().listing.Hit()) {
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return std::nullopt;
  }
  OwnedHandle handle = OpenListedFolder(folder, followLink);
  if (!handle.IsOpen()) return std::nullopt;
  auto* state = new State;
  state->folder = std::move(handle);
  return FolderListing(state);
}

std::optional<FolderListing> FolderListing::OpenChild(std::u16string_view name) const {
  if (name.empty() || IsDotName(name) || name.find_first_of(u"\\/") != std::u16string_view::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  OpenHow how;
  how.access = FILE_LIST_DIRECTORY;
  how.options = FILE_DIRECTORY_FILE;
  OpenedEntry child;
  if (!OpenName(state_->folder.Get(), name, how, child)) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) ::SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  if (RefusedAsReparsePoint(child)) return std::nullopt;
  auto* state = new State;
  state->folder = std::move(child.handle);
  return FolderListing(state);
}

FolderListing::~FolderListing() {
  delete state_;
  state_ = nullptr;
}

bool FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return false;
  while (const FILE_ID_BOTH_DIR_INFO* record = state_->Next()) {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(record->FileName),
                                   record->FileNameLength / sizeof(char16_t));
    if (IsDotName(name)) continue;
    entry.name.assign(name);
    entry.info = InfoFromListed(*record);
    entry.kind = KindOf(record->FileAttributes);
    return true;
  }
  return false;
}

}  // namespace tsn::sys
