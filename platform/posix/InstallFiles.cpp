/*
 * Classifies a path's entry, reads its permission bits, writes a whole file in one pass and makes
 * one folder, reporting failures as Windows-style codes from LastWinError; file writes also name
 * the failing stage, creating or writing.
 */
#include "platform/InstallFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/posix/Beneath.h"
#include "platform/posix/RegularFile.h"

namespace tsn::sys {
namespace {

// Repeats past short writes and EINTR; a zero-byte write sets EIO so the caller's LastWinError has
// a cause instead of spinning.
bool WriteAll(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

EntryKind QueryEntryKind(const std::u16string& path, bool followLinks) {
  struct stat st {};
  const std::string p = ToUtf8(path);
  // Below a held backing folder the entry is looked at beneath it and a link is never followed,
  // at any level; a held folder's own name, in the folder above it, is looked at as it stands.
  NamedEntry entry;
  if (!entry.Reach(p)) return EntryKind::kMissing;
  if (entry.Folder() != AT_FDCWD && !entry.IsHeldRoot()) {
    if (::fstatat(entry.Folder(), entry.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return EntryKind::kMissing;
    }
  } else if ((followLinks ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) {
    return EntryKind::kMissing;
  }
  // With followLinks a link to a folder reports kFolder; beneath a held folder, or without
  // followLinks, a link reports kLink.
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

std::optional<uint32_t> QueryPermissions(const std::u16string& path) {
  struct stat st {};
  if (::lstat(ToUtf8(path).c_str(), &st) != 0) return std::nullopt;
  // Keeps permission plus setuid, setgid and sticky bits, dropping the type; a link's own mode is
  // read, not its target's.
  return static_cast<uint32_t>(st.st_mode & 07777);
}

WriteOutcome WriteWholeFile(const std::u16string& path, const void* data, size_t size,
                            std::optional<uint32_t> permissions, bool flush) {
  struct stat st {};
  const int fd = OpenRegularFile(ToUtf8(path).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                                 0666, &st);
  if (fd < 0) return {WriteStage::kCreate, LastWinError()};
  // fchmod ignores the umask that trimmed the 0666 creation mode, so 0755 under umask 077 still
  // ends as 0755.
  if (permissions && ::fchmod(fd, static_cast<mode_t>(*permissions & 07777)) != 0) {
    CloseKeepingErrno(fd);
    return {WriteStage::kCreate, LastWinError()};
  }
  if (!WriteAll(fd, static_cast<const uint8_t*>(data), size) || (flush && ::fsync(fd) != 0)) {
    CloseKeepingErrno(fd);
    return {WriteStage::kWrite, LastWinError()};
  }
  if (::close(fd) != 0 && errno != EINTR) return {WriteStage::kWrite, LastWinError()};
  return {};
}

uint32_t CreateOneFolder(const std::u16string& path) {
  if (::mkdir(ToUtf8(path).c_str(), 0777) == 0) return kErrSuccess;
  // An existing entry of any kind gives kErrAlreadyExists, distinct from other errors.
  return errno == EEXIST ? static_cast<uint32_t>(kErrAlreadyExists) : LastWinError();
}

}  // namespace tsn::sys
