#include "platform/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/posix/Beneath.h"

namespace tsn::sys {

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::u16string& path, uint32_t* winErr) {
  // O_NONBLOCK keeps a FIFO from blocking the open; the type check below refuses it. Below a
  // held backing folder the file is opened beneath it, through no link at any level.
  const std::string native = ToUtf8(path);
  const int openFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const std::optional<Beneath> at = FindBeneath(native);
  const int fd = at ? OpenBeneath(*at, openFlags) : ::open(native.c_str(), openFlags);
  if (fd < 0) {
    if (winErr) *winErr = LastWinError();
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (winErr) *winErr = S_ISDIR(st.st_mode) ? kErrDirectoryNotSupported : kErrAccessDenied;
    ::close(fd);
    return std::nullopt;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return ReadOnlyFile(fd);
}

void ReadOnlyFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::optional<size_t> ReadOnlyFile::Read(void* out, size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), out, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace tsn::sys
