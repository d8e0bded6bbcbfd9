/*
 * Reads entries, and their metadata in Windows form, from POSIX folders, and creates and removes
 * folders. Every statx result goes through InfoFromStatx, so GetEntryInfo, GetFolderAndEntryInfo,
 * FolderReader and FolderListing all report attributes, times and ids the same way. Paths below a
 * held backing folder are reached through FindBeneath and OpenBeneath or NamedEntry; other paths
 * are opened with O_NOFOLLOW. FolderReader keeps an O_PATH descriptor, or -1 to look entries up by
 * path again. FolderListing owns a DIR stream through a heap State and yields entries one at a
 * time from Next.
 */
#include "platform/Directory.h"
#include "platform/posix/StatxInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/fsp/FileTime.h"
#include "platform/posix/Beneath.h"
#include "platform/posix/RegularFile.h"

namespace tsn::sys {
namespace {

uint64_t FileTimeOf(const statx_timestamp& time) {
  return FileTimeFromUnix(time.tv_sec, time.tv_nsec);
}

}  // namespace

// Attributes, times and length of one entry as Windows would report them. A file without the
// owner's write permission is read-only; pipes, devices and sockets count as files (opening
// them is refused).
EntryInfo InfoFromStatx(const struct statx& st) {
  EntryInfo info;
  const mode_t type = st.stx_mode & S_IFMT;
  // A link is reported as a reparse point with no size, whatever it points to.
  if (type == S_IFLNK) {
    info.attributes = kAttrReparsePoint;
    info.isLink = true;
  } else if (type == S_IFDIR) {
    info.attributes = kAttrDirectory;
  } else {
    info.attributes = kAttrArchive;
    if ((st.stx_mode & S_IWUSR) == 0) info.attributes |= kAttrReadOnly;
    info.size = st.stx_size;
    // stx_blocks counts 512-byte units: 8 blocks give 4096 allocated bytes. Without STATX_BLOCKS
    // in the mask, allocated keeps its default.
    if ((st.stx_mask & STATX_BLOCKS) != 0) info.allocated = st.stx_blocks * uint64_t{512};
  }
  info.lastAccessTime = FileTimeOf(st.stx_atime);
  info.lastWriteTime = FileTimeOf(st.stx_mtime);
  // A file system that gives no birth time has its creation time reported as the last write time.
  info.creationTime = (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : info.lastWriteTime;
  info.changeTime = FileTimeOf(st.stx_ctime);
  // Major in the high 32 bits, minor in the low: device 8:1 gives 0x0000000800000001.
  info.volumeId = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  info.fileId = st.stx_ino;
  // Only folders get folderLength, taken from stx_size; their size stays at its default.
  if (type == S_IFDIR) info.folderLength = st.stx_size;
  return info;
}

namespace {

// What one entry of a folder is, without following a link there.
bool StatAt(int folderFd, const char* name, struct statx& st) {
  return ::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                 STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

}  // namespace

std::optional<EntryInfo> GetEntryInfo(const std::u16string& path) {
  const std::string native = ToUtf8(path);
  // An empty path, or one whose conversion to UTF-8 is empty, is reported as missing.
  if (native.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  NamedEntry entry;
  if (!entry.Reach(native)) return std::nullopt;
  struct statx st {};
  // The held root itself is stat'd through its own descriptor with an empty path, not by a folder
  // and a name.
  if (entry.IsHeldRoot()) {
    if (::statx(entry.RootFd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
      return std::nullopt;
    }
  } else if (!StatAt(entry.Folder(), entry.Name(), st)) {
    return std::nullopt;
  }
  return InfoFromStatx(st);
}

std::optional<EntryInfo> GetFolderAndEntryInfo(const std::u16string& folder,
                                               const std::u16string& name,
                                               std::optional<EntryInfo>& entry,
                                               uint32_t& entryError) {
  // Both outputs are reset first, so nothing from an earlier call survives a failure.
  entry.reset();
  entryError = kErrSuccess;
  const std::string native = ToUtf8(folder), entryName = ToUtf8(name);
  // The entry name must be one path component: no slash, and neither "." nor "..".
  if (native.empty() || entryName.empty() || entryName.find('/') != std::string::npos ||
      entryName == "." || entryName == "..") {
    errno = EINVAL;
    return std::nullopt;
  }
  const std::optional<Beneath> at = FindBeneath(native);
  const int fd = at ? OpenBeneath(*at, O_PATH | O_DIRECTORY)
                    : ::open(native.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<EntryInfo> info;
  struct statx st {};
  int failed = 0;
  // The entry is looked at only when the folder's own statx succeeded. An entry failure is
  // reported in entryError while the folder's info is still returned.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
    info = InfoFromStatx(st);
    if (StatAt(fd, entryName.c_str(), st)) {
      entry = InfoFromStatx(st);
    } else {
      entryError = LastWinError();
    }
  }
  // errno is captured before close, so the caller sees the error from the statx calls, not from
  // close.
  failed = errno;
  ::close(fd);
  errno = failed;
  return info;
}

std::optional<FolderReader> FolderReader::Open(const std::u16string& folder) {
  const std::string native = ToUtf8(folder);
  if (native.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  // The held folder itself and its own entries are read by one call from its descriptor.
  const std::optional<Beneath> at = FindBeneath(native);
  // A reader with handle -1 makes Info and EntryInfoOf look entries up by path through
  // GetEntryInfo.
  if (at && !at->refused && at->relative.find('/') == std::string::npos) return FolderReader(folder, -1);
  const int fd = at ? OpenBeneath(*at, O_PATH | O_DIRECTORY)
                    : ::open(native.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The reader owns the descriptor from here; its destructor or move assignment closes it.
  return FolderReader(folder, fd);
}

FolderReader::FolderReader(FolderReader&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other one is taken. The moved-from reader is
    // left with -1, so it closes nothing.
    if (handle_ >= 0) CloseKeepingErrno(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FolderReader::~FolderReader() {
  if (handle_ >= 0) CloseKeepingErrno(static_cast<int>(handle_));
}

std::optional<EntryInfo> FolderReader::Info() const {
  if (handle_ < 0) return GetEntryInfo(path_);
  struct statx st {};
  if (::statx(static_cast<int>(handle_), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return std::nullopt;
  }
  return InfoFromStatx(st);
}

std::optional<EntryInfo> FolderReader::EntryInfoOf(const std::u16string& name) const {
  if (handle_ < 0) return GetEntryInfo(JoinPath(path_, name));
  const std::string entryName = ToUtf8(name);
  // Same single-component rule as GetFolderAndEntryInfo, checked before statx runs against the
  // held descriptor.
  if (entryName.empty() || entryName.find('/') != std::string::npos ||
      entryName == "." || entryName == "..") {
    errno = EINVAL;
    return std::nullopt;
  }
  struct statx st {};
  if (!StatAt(static_cast<int>(handle_), entryName.c_str(), st)) return std::nullopt;
  return InfoFromStatx(st);
}

bool CreateFolder(const std::u16string& path) {
  NamedEntry entry;
  if (!entry.Reach(ToUtf8(path))) return false;
  // The held root always exists already, so creating it fails as EEXIST.
  if (entry.IsHeldRoot()) {
    errno = EEXIST;
    return false;
  }
  // Mode 0700, further limited by the process umask.
  return ::mkdirat(entry.Folder(), entry.Name(), 0700) == 0;
}

bool RemoveFolder(const std::u16string& path) {
  const std::string native = ToUtf8(path);
  NamedEntry entry;
  if (!entry.Reach(native)) return false;
  // The held folder's own name stands in the folder above it, outside every held one: it goes
  // by its path, as the new backing folder of a mount that never served does.
  if (entry.IsHeldRoot()) return ::rmdir(native.c_str()) == 0;
  return ::unlinkat(entry.Folder(), entry.Name(), AT_REMOVEDIR) == 0;
}

std::optional<uint64_t> FreeDiskSpace(const std::u16string& path) {
  struct statvfs st {};
  if (::statvfs(ToUtf8(path).c_str(), &st) != 0) return std::nullopt;
  // What this user can still write: the blocks kept for root are no room of theirs.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// POSIX paths have no long form; the path is returned as given.
std::u16string LongPathForm(const std::u16string& path) { return path; }

struct FolderListing::State {
  DIR* dir = nullptr;
};

namespace {

// Wraps an open folder descriptor; closes it when that fails.
DIR* ListFolder(int fd) {
  // A failed open passes through as nullptr with its errno untouched. On success the DIR owns the
  // descriptor, and closedir closes it.
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return dir;
}

}  // namespace

std::optional<FolderListing> FolderListing::Open(const std::u16string& folder, bool followLink) {
  // The fault hook reports a listing open as running out of descriptors.
  if (FileFaultHooks().listing.Hit()) {
    errno = EMFILE;
    return std::nullopt;
  }
  const std::string native = ToUtf8(folder);
  const std::optional<Beneath> at = FindBeneath(native);
  // Beneath a held backing folder no link is followed, `followLink` or not.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  // `flags`, with its O_NOFOLLOW, applies only to the open that is not beneath a held folder.
  DIR* dir = ListFolder(at ? OpenBeneath(*at, O_RDONLY | O_DIRECTORY) : ::open(native.c_str(), flags));
  if (dir == nullptr) return std::nullopt;
  return FolderListing(new State{dir});
}

std::optional<FolderListing> FolderListing::OpenChild(std::u16string_view name) const {
  const std::string native = ToUtf8(name);
  if (native.empty() || native.find('/') != std::string::npos) {
    errno = EINVAL;
    return std::nullopt;
  }
  // The child is opened relative to this listing's descriptor, and a link at that name is not
  // followed.
  DIR* dir = ListFolder(::openat(::dirfd(state_->dir), native.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir == nullptr) return std::nullopt;
  return FolderListing(new State{dir});
}

FolderListing::~FolderListing() {
  if (state_ == nullptr) return;
  // errno is kept across closedir, so destroying a listing does not hide an error the caller is
  // still reading.
  const int saved = errno;
  ::closedir(state_->dir);
  errno = saved;
  delete state_;
  state_ = nullptr;
}

bool FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return false;
  for (;;) {
    // errno is cleared so that a null result with errno still 0 means the end of the folder.
    errno = 0;
    const dirent* found = ::readdir(state_->dir);
    if (found == nullptr) return false;  // errno tells an error from the end
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct statx st {};
    if (!StatAt(::dirfd(state_->dir), name, st)) continue;  // removed since it was listed
    entry.name.clear();  // its room is used again
    AppendUtf16(entry.name, name);
    entry.info = InfoFromStatx(st);
    // The kind comes from the unfollowed statx mode, so a link is reported as kLink.
    entry.kind = KindOfMode(st.stx_mode);
    return true;
  }
}

}  // namespace tsn::sys
