#include "platform/BackingFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/posix/RegularFile.h"

namespace tsn::sys {

std::optional<BackingFolderLock> BackingFolderLock::TryAcquire(const std::u16string& folder) {
  const std::string path = ToUtf8(JoinPath(folder, kBackingFolderLockName));
  // The lock file is never written: the lock lives on the open file, not in its contents.
  struct stat st {};
  const int fd = OpenRegularFile(
      path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600, &st);
  if (fd < 0) return std::nullopt;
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
