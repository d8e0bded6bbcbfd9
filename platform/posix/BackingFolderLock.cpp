#include "platform/BackingFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn::sys {
namespace {

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

std::optional<BackingFolderLock> BackingFolderLock::TryAcquire(const std::u16string& folder) {
  const std::string path = ToUtf8(JoinPath(folder, kBackingFolderLockName));
  int fd;
  do {
    // The lock file is never written: the lock lives on the open file, not in its contents.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return std::nullopt;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    errno = EBUSY;  // held by another open of the lock file
    return std::nullopt;
  }
  return BackingFolderLock(fd);
}

void BackingFolderLock::Release() {
  if (handle_ == kClosed) return;
  CloseKeepingErrno(static_cast<int>(handle_));  // closing the last descriptor drops the flock
  handle_ = kClosed;
}

}  // namespace tsn::sys
