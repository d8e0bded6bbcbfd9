/*
 * Windows side of the install-file helpers: classifying a path, writing a whole file, and creating
 * one folder. Failures come back as Windows error numbers, read with GetLastError right after the
 * failing call. Permissions are not read: QueryPermissions returns nothing, and WriteWholeFile
 * takes no permission value.
 */
#include "platform/InstallFiles.h"

#include <windows.h>

#include "platform/WinError.h"

namespace tsn::sys {
namespace {

// Wide's reinterpret_cast from char16_t to wchar_t depends on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

uint32_t Outcome(BOOL ok) { return ok ? static_cast<uint32_t>(kErrSuccess) : GetLastError(); }

}  // namespace

EntryKind QueryEntryKind(const std::u16string& path, bool followLinks) {
  const DWORD attrs = GetFileAttributesW(Wide(path));
  if (attrs == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Without following, any reparse point reads as a link, whatever its tag.
    if (!followLinks) return EntryKind::kLink;
    // The target decides; opening the path follows the link.
    HANDLE h = CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A dangling link or a target that cannot be opened reads as missing; the open uses
    // FILE_FLAG_BACKUP_SEMANTICS so that a folder can be opened too.
    if (h == INVALID_HANDLE_VALUE) return EntryKind::kMissing;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return EntryKind::kMissing;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder
                                                               : EntryKind::kFile;
  }
  // Devices report kOther.
  if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder : EntryKind::kFile;
}

std::optional<uint32_t> QueryPermissions(const std::u16string&) { return std::nullopt; }

WriteOutcome WriteWholeFile(const std::u16string& path, const void* data, size_t size,
                            std::optional<uint32_t>, bool flush) {
  // A path reported as a link is refused before CREATE_ALWAYS can truncate what it points to.
  if (QueryEntryKind(path) == EntryKind::kLink) return {WriteStage::kCreate, kErrCantResolveFilename};
  HANDLE h = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {WriteStage::kCreate, GetLastError()};
  // Pipes, consoles and other non-disk files are closed and refused as access denied.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {WriteStage::kCreate, kErrAccessDenied};
  }
  auto p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // At most 0x40000000 bytes (1 GiB) per WriteFile, since it takes a DWORD count; 3 GiB takes
    // three calls.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, p, chunk, &written, nullptr);
    if (!ok || written == 0) {
      // A successful write of zero bytes counts as disk full, so the loop cannot spin.
      const DWORD err = ok ? static_cast<DWORD>(kErrDiskFull) : GetLastError();
      CloseHandle(h);
      return {WriteStage::kWrite, err};
    }
    p += written;
    size -= written;
  }
  // A failed flush is reported as the write stage.
  if (flush && !FlushFileBuffers(h)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return {WriteStage::kWrite, err};
  }
  CloseHandle(h);
  return {};
}

// An existing folder returns its error here; FolderPath's MakeOne turns that into success.
uint32_t CreateOneFolder(const std::u16string& path) {
  return Outcome(CreateDirectoryW(Wide(path), nullptr));
}

}  // namespace tsn::sys
