#include "platform/MountPoint.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/posix/MountInfo.h"
#include "platform/posix/RealPath.h"
#include "platform/posix/StaleMount.h"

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

// The mount on top at `folder`, if any.
std::optional<MountInfoEntry> TopMount(const std::string& folder) {
  std::optional<MountInfoEntry> top;
  for (const MountInfoEntry& m : ReadMountInfo()) {
    if (m.mountPoint == folder) top = m;
  }
  return top;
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

// The folder a mount-point path names, as the mount table would list it: the parent resolved,
// and the last name resolved only when it is a symbolic link (looked at only once the table
// says nothing is mounted under that name). Empty when the parent cannot be resolved.
std::string MountTableName(const std::string& requested) {
  std::string path = requested;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (name.empty() || name == "." || name == "..") return {};
  const std::optional<std::string> parentPath = RealPath(parent);
  if (!parentPath) return {};
  const std::string candidate = *parentPath == "/" ? "/" + name : *parentPath + "/" + name;
  if (TopMount(candidate)) return candidate;
  struct stat st {};
  if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return RealPath(candidate).value_or(std::string());
  }
  return candidate;
}

// Nothing may stay mounted at `folder`, except a volume of ours whose process has ended: that
// one is unmounted, and `cleared` tells so.
uint32_t ClearMountPoint(const std::string& folder, bool& cleared) {
  const std::optional<MountInfoEntry> mount = TopMount(folder);
  if (!mount) return kErrSuccess;
  if (!IsOwnVolume(*mount) || !IsServerGone(folder) || !DetachMount(folder)) return kErrBusy;
  cleared = true;
  return TopMount(folder) ? kErrBusy : kErrSuccess;  // another mount was underneath
}

// kErrSuccess for a folder (or a link to one); kErrPathNotFound when nothing is there (a link
// that leads nowhere included), kErrDirectory for anything else.
uint32_t FolderState(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : WinErrorFromErrno(errno);
  }
  return S_ISDIR(st.st_mode) ? kErrSuccess : kErrDirectory;
}

// True for a folder with entries in it. A path that is not a readable folder is left for the
// driver to refuse.
bool HasEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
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

bool MountTarget(const std::u16string& mountPoint, std::u16string& target, uint32_t& winErr,
                 bool* clearedStale) {
  bool cleared = false;
  if (clearedStale != nullptr) *clearedStale = false;
  const char16_t letter = DriveLetterOf(mountPoint);
  const std::string root = letter != 0 ? DriveRoot() : std::string();
  const std::string folder =
      letter != 0 ? DriveFolder(root, letter) : MountTableName(ToUtf8(mountPoint));
  // Checked before the folder is looked at: a volume mounted there may not answer.
  winErr = folder.empty() ? kErrSuccess : ClearMountPoint(folder, cleared);
  if (clearedStale != nullptr) *clearedStale = cleared;
  if (winErr != kErrSuccess) return false;
  if (letter == 0) {
    // A mount point must be a folder that is there; the files of a folder that is mounted over
    // are hidden while the mount lasts.
    const std::string checked = folder.empty() ? ToUtf8(mountPoint) : folder;
    winErr = FolderState(checked);
    if (winErr == kErrSuccess && HasEntries(checked)) winErr = kErrDirNotEmpty;
    if (winErr != kErrSuccess) return false;
    target = mountPoint;
    return true;
  }
  winErr = EnsurePrivateFolder(root);
  if (winErr != kErrSuccess) {
    target = ToUtf16(root);
    return false;
  }
  winErr = EnsurePrivateFolder(folder);
  target = ToUtf16(folder);
  return winErr == kErrSuccess;
}

bool DetachVolume(const std::u16string& target) {
  const std::string folder = MountTableName(ToUtf8(target));
  if (folder.empty()) return false;
  const std::optional<MountInfoEntry> mount = TopMount(folder);
  return mount && IsOwnVolume(*mount) && DetachMount(folder);
}

}  // namespace tsn::sys
