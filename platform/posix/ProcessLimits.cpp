#include "platform/ProcessLimits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tsn::sys {
namespace {

// The most a limit of open files may be on Linux (/proc/sys/fs/nr_open), or nothing.
std::optional<uint64_t> SystemMostOpenFiles() {
  std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "re");
  if (file == nullptr) return std::nullopt;
  unsigned long long most = 0;
  const bool read = std::fscanf(file, "%llu", &most) == 1;
  std::fclose(file);
  if (!read) return std::nullopt;
  return most;
}

// The descriptors the process holds: the size of /proc/self/fd where the kernel tells the count
// there (Linux 6.2 and later), without a listing whose cost grows with the descriptors held (a
// syncer holding hundreds asks every few dozen closes); else by listing them, which takes one
// more descriptor: `limit` when there is none left for it.
std::optional<uint64_t> HeldDescriptors(uint64_t limit) {
  struct stat folder {};
  if (::stat("/proc/self/fd", &folder) == 0 && folder.st_size > 0) {
    return static_cast<uint64_t>(folder.st_size);
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    if (errno == EMFILE || errno == ENFILE) return limit;
    return std::nullopt;
  }
  uint64_t held = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++held;
  }
  ::closedir(dir);
  return held > 0 ? held - 1 : 0;  // the listing's own descriptor
}

}  // namespace

std::optional<OpenFileLimit> RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  OpenFileLimit result{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur >= limit.rlim_max) return result;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    // A hard limit beyond what the kernel takes (unlimited): as far as it takes.
    const std::optional<uint64_t> most = SystemMostOpenFiles();
    if (!most || *most <= limit.rlim_cur) return result;
    raised.rlim_cur = static_cast<rlim_t>(*most);
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return result;
  }
  result.after = raised.rlim_cur;
  return result;
}

std::optional<uint64_t> OpenFileHeadroom() {
  const int saved = errno;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  const std::optional<uint64_t> held = HeldDescriptors(limit.rlim_cur);
  errno = saved;
  if (!held) return std::nullopt;
  return limit.rlim_cur > *held ? limit.rlim_cur - *held : 0;
}

}  // namespace tsn::sys
