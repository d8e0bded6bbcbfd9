// Checks on the folder a volume is mounted at, made without touching anything mounted there (a
// file system that does not answer must not hang the check).
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fsp/posix/FuseBridge.h"
#include "platform/posix/MountInfo.h"

namespace tsn::sys::fuse_bridge {

namespace {

// Decided from the mount table alone, so nothing mounted at `path` is asked; the comparison is
// exact, so `path` must already be in its resolved form.
bool IsMountPoint(const std::string& path) { return !MountedDevice(path).empty(); }

NTSTATUS StatusFromPathErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return STATUS_ACCESS_DENIED;
    case ENAMETOOLONG: return STATUS_NAME_TOO_LONG;
    case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    default: return STATUS_UNSUCCESSFUL;
  }
}

// Returns an empty string on failure, with `err` set from errno; realpath given a null buffer
// allocates the result, which is copied and freed here.
std::string RealPath(const std::string& path, int& err) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    err = errno;
    return {};
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

// Empty when no line of the mount table names `path` as its mount point.
std::string MountedDevice(const std::string& path) {
  std::string found;
  for (const MountInfoEntry& mount : ReadMountInfo()) {
    if (mount.mountPoint == path) found = mount.device;  // the last one listed is on top
  }
  return found;
}

NTSTATUS ResolveMountPoint(const std::string& requested, std::string& canonical) {
  std::string path = requested;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // An embedded NUL would cut the path short once handed to the C calls below.
  if (path.empty() || path.find('\0') != std::string::npos) return STATUS_OBJECT_NAME_INVALID;
  if (path == "/") return STATUS_OBJECT_NAME_COLLISION;  // the root is always mounted

  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (name == "." || name == "..") return STATUS_OBJECT_NAME_INVALID;
  int err = 0;
  // Only the parent is resolved; the last name is read with lstat, and it is followed only when it
  // is a symbolic link.
  const std::string parentPath = RealPath(parent, err);
  if (parentPath.empty()) return StatusFromPathErrno(err);
  // Keeps "/" from becoming "//vol".
  std::string candidate = parentPath == "/" ? "/" + name : parentPath + "/" + name;

  struct stat info {};
  if (lstat(candidate.c_str(), &info) != 0) {
    return errno == ENOENT ? STATUS_OBJECT_NAME_NOT_FOUND : StatusFromPathErrno(errno);
  }
  if (S_ISLNK(info.st_mode)) {
    candidate = RealPath(candidate, err);
    if (candidate.empty()) return StatusFromPathErrno(err);
  }
  // Checked before stat, so a folder already mounted is not stat-ed and a file system there that
  // does not answer cannot hang the check.
  if (IsMountPoint(candidate)) return STATUS_OBJECT_NAME_COLLISION;
  if (stat(candidate.c_str(), &info) != 0) return StatusFromPathErrno(errno);
  if (!S_ISDIR(info.st_mode)) return STATUS_NOT_A_DIRECTORY;
  canonical = candidate;
  return STATUS_SUCCESS;
}

void RaiseReadahead(const std::string& mountPoint) {
  const std::string device = MountedDevice(mountPoint);
  if (device.empty()) return;
  std::ofstream setting("/sys/class/bdi/" + device + "/read_ahead_kb");
  setting << kReadaheadBytes / 1024 << std::flush;  // refused without the right to: reads stay small
}

}  // namespace tsn::sys::fuse_bridge
