/*
 * Probes FUSE support, mount points and folder contents through the kernel's device, the mount
 * table under /proc and the C library's directory calls.
 */
#include "tests/support/posix/FuseMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tsn::test {

bool FuseCanMount() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  // Opening the device is not enough: a process that is not root also needs the fusermount3 helper
  // to be executable.
  return geteuid() == 0 || access("/usr/bin/fusermount3", X_OK) == 0;
}

bool IsMounted(const std::string& path) {
  // The mount table writes a space, a tab, a line break and a backslash as octal escapes.
  std::string escaped;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const unsigned u = static_cast<unsigned char>(c);
      // Three octal digits, so a space (32) becomes \040, which is how /proc/self/mountinfo spells
      // it.
      escaped += "\\" + std::to_string(u >> 6) + std::to_string((u >> 3) & 7) + std::to_string(u & 7);
    } else {
      escaped += c;
    }
  }
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The surrounding spaces keep a path such as /mnt/a from matching inside /mnt/ab.
    if (line.find(" " + escaped + " ") != std::string::npos) return true;
  }
  return false;
}

std::set<std::string> List(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  // errno is read straight after the failed call, so the listing reports why the folder could not
  // be opened.
  if (dir == nullptr) return {"<" + std::to_string(errno) + ">"};
  while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
  closedir(dir);
  return names;
}

}  // namespace tsn::test
