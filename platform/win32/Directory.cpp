#include "platform/Directory.h"

#include <windows.h>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

uint64_t Join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }
uint64_t TimeOf(const FILETIME& time) { return Join(time.dwHighDateTime, time.dwLowDateTime); }

bool IsLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Attributes, times and length as a search (WIN32_FIND_DATAW) and GetFileAttributesExW
// (WIN32_FILE_ATTRIBUTE_DATA) both report them.
template <typename Data>
EntryInfo InfoFromData(const Data& data) {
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

EntryInfo InfoFromFindData(const WIN32_FIND_DATAW& data) {
  EntryInfo info = InfoFromData(data);
  info.isLink = IsLinkTag(data.dwFileAttributes, data.dwReserved0);
  return info;
}

// Links, junctions and every other reparse point are not entered.
EntryKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

bool IsDotName(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// The volume's serial number and the entry's index on it, read through a handle of the entry
// itself (a reparse point is opened, not followed); left 0 when it cannot be opened.
void FillIdentity(const std::u16string& path, EntryInfo& info) {
  const DWORD saved = ::GetLastError();
  const HANDLE entry = ::CreateFileW(WidePtr(path), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
  if (entry != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (::GetFileInformationByHandle(entry, &data)) {
      info.volumeId = data.dwVolumeSerialNumber;
      info.fileId = Join(data.nFileIndexHigh, data.nFileIndexLow);
    }
    ::CloseHandle(entry);
  }
  ::SetLastError(saved);
}

}  // namespace

std::optional<EntryInfo> GetEntryInfo(const std::u16string& path) {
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

bool CreateFolder(const std::u16string& path) { return ::CreateDirectoryW(WidePtr(path), nullptr) != 0; }

bool RemoveFolder(const std::u16string& path) { return ::RemoveDirectoryW(WidePtr(path)) != 0; }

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

struct FolderListing::State {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending{};
  bool hasPending = false;
  std::u16string folder;
};

std::optional<FolderListing> FolderListing::Open(const std::u16string& folder, bool) {
  if (FileFaultHooks().listing.Hit()) {
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return std::nullopt;
  }
  auto* state = new State;
  state->folder = folder;
  state->search = ::FindFirstFileW(WidePtr(JoinPath(folder, u"*")), &state->pending);
  if (state->search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    delete state;
    ::SetLastError(error);
    return std::nullopt;
  }
  state->hasPending = true;
  return FolderListing(state);
}

std::optional<FolderListing> FolderListing::OpenChild(std::u16string_view name) const {
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string_view::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  const std::u16string child = JoinPath(state_->folder, name);
  const EntryKind kind = QueryEntryKind(child);
  if (kind != EntryKind::kFolder) {
    ::SetLastError(kind == EntryKind::kMissing ? ERROR_PATH_NOT_FOUND
                   : kind == EntryKind::kLink  ? ERROR_CANT_RESOLVE_FILENAME
                                               : ERROR_DIRECTORY);
    return std::nullopt;
  }
  return Open(child);
}

FolderListing::~FolderListing() {
  if (state_ == nullptr) return;
  const DWORD saved = ::GetLastError();
  ::FindClose(state_->search);
  ::SetLastError(saved);
  delete state_;
  state_ = nullptr;
}

bool FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return false;
  for (;;) {
    if (!state_->hasPending) {
      if (!::FindNextFileW(state_->search, &state_->pending)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) ::SetLastError(ERROR_SUCCESS);
        return false;
      }
    }
    state_->hasPending = false;
    if (IsDotName(state_->pending.cFileName)) continue;
    entry.name = FromWide(state_->pending.cFileName, std::wcslen(state_->pending.cFileName));
    entry.info = InfoFromFindData(state_->pending);
    entry.kind = KindOf(state_->pending.dwFileAttributes);
    return true;
  }
}

}  // namespace tsn::sys
