#include "platform/ScratchFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn::sys {

std::u16string ScratchFolder(const std::u16string& name) {
  const std::u16string path =
      JoinPath(TempFolder(), name + u"-" + ToUtf16(std::to_string(::geteuid())));
  const std::string native = ToUtf8(path);
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Whatever is there now must be our own real folder; it is checked through a descriptor so
  // that the name cannot be swapped for a link between the check and the change of mode.
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  return ours ? path : std::u16string();
}

bool RemoveEmptyFolder(const std::u16string& path) {
  return ::rmdir(ToUtf8(path).c_str()) == 0;
}

}  // namespace tsn::sys
