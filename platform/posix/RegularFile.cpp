/*
 * Keeps an opened descriptor only when it names a regular file, with errno left to say why not.
 */
#include "platform/posix/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tsn::sys {

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

int OpenRegularFile(const char* path, int flags, mode_t mode, struct stat* st) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return KeepRegularFile(fd, st);
}

int KeepRegularFile(int fd, struct stat* st) {
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0) {
    // The fstat errno is the reason reported, so close must not overwrite it.
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    // Set after close, so the close cannot replace the reason.
    errno = S_ISDIR(st->st_mode) ? EISDIR : EACCES;
    return -1;
  }
  return fd;
}

}  // namespace tsn::sys
