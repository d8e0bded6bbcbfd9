#include "platform/MountPoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/posix/MountInfo.h"

namespace tsn::sys {
namespace {

// The per-user folder that holds one folder per drive letter. The mount table names folders
// with symbolic links resolved, so the base is resolved too (it is never one of our mounts).
std::string DriveRoot() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
  if (char* resolved = ::realpath(base.c_str(), nullptr)) {
    base = resolved;
    std::free(resolved);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/tessarine-" + std::to_string(::geteuid());
}

std::string DriveFolder(const std::string& root, char16_t letter) {
  return root + "/" + static_cast<char>(letter);
}

bool IsMounted(const std::vector<MountInfoEntry>& mounts, const std::string& folder) {
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const MountInfoEntry& m) { return m.mountPoint == folder; });
}

// Makes `path` (0700) unless it exists, then insists on a real folder of the current user that
// nobody else may use.
uint32_t EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return WinErrorFromErrno(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return WinErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return kErrAccessDenied;
  }
  return kErrSuccess;
}

}  // namespace

uint32_t DrivesInUse() {
  const std::vector<MountInfoEntry> mounts = ReadMountInfo();
  const std::string root = DriveRoot();
  uint32_t inUse = 0;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (IsMounted(mounts, DriveFolder(root, letter))) inUse |= uint32_t{1} << (letter - u'A');
  }
  return inUse;
}

bool MountTarget(const std::u16string& mountPoint, std::u16string& target, uint32_t& winErr) {
  const char16_t letter = DriveLetterOf(mountPoint);
  if (letter == 0) {
    target = mountPoint;
    winErr = kErrSuccess;
    return true;
  }
  const std::string root = DriveRoot();
  const std::string folder = DriveFolder(root, letter);
  // Checked before the folder is looked at: a volume mounted there may not answer.
  if (IsMounted(ReadMountInfo(), folder)) {
    winErr = kErrBusy;
    return false;
  }
  winErr = EnsurePrivateFolder(root);
  if (winErr == kErrSuccess) winErr = EnsurePrivateFolder(folder);
  if (winErr != kErrSuccess) return false;
  target = ToUtf16(folder);
  return true;
}

}  // namespace tsn::sys
