#include "platform/EntrySync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/posix/Beneath.h"

namespace tsn::sys {

bool SyncEntry(const std::u16string& path) {
  if (EntrySyncHooks().sync.Hit()) {
    errno = EIO;
    return false;
  }
  // Below a held backing folder the entry is reached beneath it, following no link on the way.
  const std::string native = ToUtf8(path);
  const std::optional<Beneath> at = FindBeneath(native);
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  const int fd = at ? OpenBeneath(*at, flags)
                    : ::open(native.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  int rc = ::fstat(fd, &st);
  if (rc == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EACCES;  // a device, pipe or socket is no entry of a vault
    rc = -1;
  }
  while (rc == 0 && ::fsync(fd) != 0) {
    if (errno != EINTR) rc = -1;
  }
  const int error = errno;
  ::close(fd);
  if (rc != 0) {
    errno = error;
    return false;
  }
  if (auto synced = EntrySyncHooks().synced.load()) synced(path);
  return true;
}

}  // namespace tsn::sys
