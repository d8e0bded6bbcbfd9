#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/Utf.h"
#include "platform/posix/Beneath.h"
#include "platform/posix/EntryTimes.h"
#include "platform/posix/RegularFile.h"

namespace tsn::sys {
namespace {

// The largest request handed to one system call; the loops cover the rest.
constexpr size_t kMaxPiece = size_t{1} << 30;

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Writes all of [data, data + length) at `offset`, over short writes and interruptions.
bool WriteAll(int fd, uint64_t offset, const uint8_t* data, size_t length) {
  size_t written = 0;
  while (written < length) {
    const size_t want = std::min(length - written, kMaxPiece);
    const ssize_t put = ::pwrite(fd, data + written, want, static_cast<off_t>(offset + written));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(put);
  }
  return true;
}

// True when [offset, offset + length) can be addressed with off_t.
bool RangeFits(uint64_t offset, uint64_t length) {
  const auto max = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= max && length <= max - offset;
}

int OpenFlags(uint32_t access, Disposition disposition, bool* truncate) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  switch (access & kAccessReadWrite) {
    case kAccessRead: flags |= O_RDONLY; break;
    case kAccessWrite: flags |= O_WRONLY; break;
    case kAccessReadWrite: flags |= O_RDWR; break;
    default: return -1;
  }
  *truncate = false;
  switch (disposition) {
    case Disposition::kCreateNew: return flags | O_CREAT | O_EXCL;
    case Disposition::kCreateAlways: *truncate = true; return flags | O_CREAT;
    case Disposition::kOpenExisting: return flags;
    case Disposition::kOpenAlways: return flags | O_CREAT;
    case Disposition::kTruncateExisting:
      if ((access & kAccessWrite) == 0) return -1;
      *truncate = true;
      return flags;
  }
  return -1;
}

// Best effort: pushes the data of an open file to the disk, and closes it.
void SyncOpen(int fd) {
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) (void)::fsync(fd);
  ::close(fd);
}

// renameat() that refuses to replace an existing target. Where the file system cannot do that
// itself, a file is linked under the new name and unlinked under the old one; a folder is
// renamed after checking that the target is free.
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::linkat(fromDir, from, toDir, to, 0) == 0) {
    if (::unlinkat(fromDir, from, 0) == 0) return 0;
    const int saved = errno;
    ::unlinkat(toDir, to, 0);
    errno = saved;
    return -1;
  }
  if (errno != EPERM) return -1;
  struct stat st {};
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(fromDir, from, toDir, to);
}

// fallocate over [offset, offset + length) with `mode`; `tooFar` is the errno of a range past
// the largest offset.
bool Fallocate(int fd, int mode, uint64_t offset, uint64_t length, int tooFar) {
  if (length == 0) return true;
  if (!RangeFits(offset, length)) {
    errno = tooFar;
    return false;
  }
  int rc;
  do {
    rc = ::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

std::optional<File> File::Open(const std::u16string& path, uint32_t access, uint32_t share,
                               Disposition disposition) {
  (void)share;  // other opens are not restricted on POSIX
  if (FileFaultHooks().open.Hit()) {
    errno = EMFILE;
    return std::nullopt;
  }
  bool truncate = false;
  const int flags = OpenFlags(access, disposition, &truncate);
  if (flags < 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  struct stat st {};
  // A name made by this very open is a new regular file, so it cannot block the open the way a
  // FIFO or a device could: it needs no O_NONBLOCK to be turned off again.
  const bool made = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  const int openFlags = made ? flags & ~O_NONBLOCK : flags;
  const std::string native = ToUtf8(path);
  const std::optional<Beneath> at = FindBeneath(native);
  const int fd = at ? KeepRegularFile(OpenBeneath(*at, openFlags, 0600), &st)
                    : OpenRegularFile(native.c_str(), openFlags, 0600, &st);
  if (fd < 0) return std::nullopt;
  // The status flags are known from the open: only O_NONBLOCK goes (F_SETFL ignores the access
  // mode and the creation flags).
  if (!made) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Truncation waits for the type check, so that nothing but a regular file is ever cut.
  if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    CloseKeepingErrno(fd);
    return std::nullopt;
  }
  return File(fd);
}

void File::Close() {
  if (handle_ == kClosed) return;
  CloseKeepingErrno(Fd(handle_));
  handle_ = kClosed;
}

bool File::ReadAt(uint64_t offset, void* out, size_t length, size_t* done) {
  *done = 0;
  if (!RangeFits(offset, length)) {
    errno = EINVAL;
    return false;
  }
  auto* p = static_cast<uint8_t*>(out);
  const size_t limit = FileFaultHooks().readPieceLimit.load();
  while (*done < length) {
    size_t want = std::min(length - *done, kMaxPiece);
    if (limit != 0 && want > limit) want = limit;
    const ssize_t got = ::pread(Fd(handle_), p + *done, want, static_cast<off_t>(offset + *done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    *done += static_cast<size_t>(got);
  }
  return true;
}

bool File::ReadScatterAt(uint64_t offset, std::span<const ReadPiece> pieces, size_t* done) {
  *done = 0;
  iovec vectors[4];
  uint64_t total = 0;
  for (const ReadPiece& piece : pieces) total += piece.length;
  if (!RangeFits(offset, total)) {
    errno = EINVAL;
    return false;
  }
  // Test hooks that cut reads short, and longer lists, take the way of single reads.
  if (pieces.size() > std::size(vectors) || FileFaultHooks().readPieceLimit.load() != 0 ||
      total > kMaxPiece) {
    return ReadScatterRest(offset, pieces, done);
  }
  for (size_t i = 0; i < pieces.size(); ++i) vectors[i] = iovec{pieces[i].data, pieces[i].length};
  ssize_t got;
  do {
    got = ::preadv(Fd(handle_), vectors, static_cast<int>(pieces.size()),
                   static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  *done = static_cast<size_t>(got);
  return got == 0 || static_cast<uint64_t>(got) == total ||
         ReadScatterRest(offset, pieces, done);
}

bool File::WriteAt(uint64_t offset, const void* data, size_t length) {
  if (FileFaultHooks().write.Hit()) {
    errno = ENOSPC;
    return false;
  }
  if (!RangeFits(offset, length)) {
    errno = EINVAL;
    return false;
  }
  return WriteAll(Fd(handle_), offset, static_cast<const uint8_t*>(data), length);
}

bool File::WriteGatherAt(uint64_t offset, const std::vector<Piece>& pieces) {
  if (FileFaultHooks().write.Hit()) {
    errno = ENOSPC;
    return false;
  }
  std::vector<iovec> vectors;
  uint64_t total = 0;
  for (const Piece& piece : pieces) {
    vectors.push_back(iovec{const_cast<void*>(piece.data), piece.length});
    total += piece.length;
  }
  if (!RangeFits(offset, total) || vectors.size() > IOV_MAX) {
    errno = EINVAL;
    return false;
  }
  ssize_t put;
  do {
    put = ::pwritev(Fd(handle_), vectors.data(), static_cast<int>(vectors.size()),
                    static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return false;
  // A short write goes on piece by piece from where it stopped.
  uint64_t done = static_cast<uint64_t>(put);
  for (const Piece& piece : pieces) {
    if (done < piece.length &&
        !WriteAll(Fd(handle_), offset + done, static_cast<const uint8_t*>(piece.data) + done,
                  piece.length - done)) {
      return false;
    }
    done -= std::min<uint64_t>(done, piece.length);
    offset += piece.length;
  }
  return true;
}

std::optional<uint64_t> File::Size() {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool File::SetEndOfFile(uint64_t size) {
  if (FileFaultHooks().setEnd.Hit()) {
    errno = ENOSPC;
    return false;
  }
  if (!RangeFits(size, 0)) {
    errno = EINVAL;
    return false;
  }
  if (void (*entered)() = FileFaultHooks().setEndEntered.load()) entered();
  int rc;
  do {
    rc = ::ftruncate(Fd(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::PinTimes() { return IsOpen(); }

bool File::SetTimes(uint64_t /*creationTime*/, uint64_t lastAccessTime, uint64_t lastWriteTime) {
  if (lastAccessTime == 0 && lastWriteTime == 0) return true;
  const timespec times[2] = {TimeSpecOfFileTime(lastAccessTime), TimeSpecOfFileTime(lastWriteTime)};
  return ::futimens(Fd(handle_), times) == 0;
}

bool File::Flush() {
  if (void (*entered)() = FileFaultHooks().flushEntered.load()) entered();
  if (FileFaultHooks().flush.Hit()) {
    errno = EIO;
    return false;
  }
  int rc;
  do {
    rc = ::fsync(Fd(handle_));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool CanFlushVolumes() { return true; }

std::optional<uint64_t> File::FlushVolume() {
  if (FileFaultHooks().flush.Armed() || FileFaultHooks().flushEntered.load() != nullptr) {
    return std::nullopt;  // a test watching or failing each Flush sees every one of them
  }
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0 || ::syncfs(Fd(handle_)) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

bool File::FlushCovered(uint64_t volume) {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0 || static_cast<uint64_t>(st.st_dev) != volume) return Flush();
  // The data is on the disk already; what is left is the failures of writing it, recorded
  // against this file, which this wait reports.
  int rc;
  do {
    rc = ::sync_file_range(Fd(handle_), 0, 0,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                               SYNC_FILE_RANGE_WAIT_AFTER);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void File::StartWriteBack(uint64_t offset, uint64_t length) {
  const int saved = errno;
  ::sync_file_range(Fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
  errno = saved;
}

void File::AdviseRandomAccess(bool random) {
  const int saved = errno;
  (void)::posix_fadvise(Fd(handle_), 0, 0, random ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
  errno = saved;
}

void File::AdviseWillNeed(uint64_t offset, uint64_t length) {
  const int saved = errno;
  (void)::posix_fadvise(Fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
  errno = saved;
}

bool File::SetSparse() { return true; }

bool File::ZeroRange(uint64_t offset, uint64_t length) {
  if (FileFaultHooks().zeroRangeFails.load()) {
    errno = EOPNOTSUPP;
    return false;
  }
  return Fallocate(Fd(handle_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length, EINVAL);
}

bool File::Reserve(uint64_t offset, uint64_t length) {
  if (FileFaultHooks().reserve.Hit()) {
    errno = ENOSPC;
    return false;
  }
  return Fallocate(Fd(handle_), FALLOC_FL_KEEP_SIZE, offset, length, EFBIG) ||
         errno == EOPNOTSUPP || errno == ENOSYS;
}

bool MoveEntry(const std::u16string& from, const std::u16string& to, uint32_t flags) {
  if (FileFaultHooks().move.Hit()) {
    errno = EACCES;
    return false;
  }
  const bool writeThrough = (flags & kMoveWriteThrough) != 0;
  // Folders to be synced are opened for reading; O_PATH is enough to name entries in.
  const int folderFlags = writeThrough ? O_RDONLY : O_PATH;
  NamedEntry src;
  NamedEntry dst;
  if (!src.Reach(ToUtf8(from), folderFlags) || !dst.Reach(ToUtf8(to), folderFlags)) return false;
  if (src.IsHeldRoot() || dst.IsHeldRoot()) {
    errno = EBUSY;  // a held backing folder is not moved, nor replaced, from here
    return false;
  }
  if (writeThrough) {
    SyncOpen(::openat(src.Folder(), src.Name(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  }
  const int rc = (flags & kMoveReplaceExisting)
                     ? ::renameat(src.Folder(), src.Name(), dst.Folder(), dst.Name())
                     : RenameNoReplace(src.Folder(), src.Name(), dst.Folder(), dst.Name());
  if (rc != 0) return false;
  if (writeThrough) {
    dst.SyncFolder();
    if (src.FolderKey() != dst.FolderKey()) src.SyncFolder();
  }
  return true;
}

bool RemoveFile(const std::u16string& path) {
  NamedEntry entry;
  if (!entry.Reach(ToUtf8(path))) return false;
  if (entry.IsHeldRoot()) {
    errno = EISDIR;
    return false;
  }
  return ::unlinkat(entry.Folder(), entry.Name(), 0) == 0;
}

// An O_PATH handle reads nothing and needs no permission on the file, but holds its inode.
bool RemoveFileHeld(const std::u16string& path, File& held) {
  held.Close();
  NamedEntry entry;
  if (!entry.Reach(ToUtf8(path))) return false;
  if (entry.IsHeldRoot()) {
    errno = EISDIR;
    return false;
  }
  const int folder = entry.Folder();
  const char* name = entry.Name();
  const int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (::unlinkat(folder, name, 0) != 0) {
    if (fd >= 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
    }
    return false;
  }
  if (fd >= 0) held = File(fd);
  return true;
}

}  // namespace tsn::sys
