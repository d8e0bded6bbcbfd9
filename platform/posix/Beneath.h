// Reaching entries of a held backing folder beneath its descriptor, following no link at any
// level: the posix side of sys::BackingRoot, shared by the file, folder and entry services.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tsn::sys {

struct HeldRoot;

// A path at or below a held backing folder: the folder's descriptor and the rest of the path,
// its segments joined by single slashes (empty for the folder itself).
struct Beneath {
  std::shared_ptr<const HeldRoot> root;
  std::string relative;
  bool refused = false;  // the path climbs or stands still ("." or ".."): every call fails

  int RootFd() const;
};

// The held backing folder `path` lies at or below (the deepest one when several hold it);
// nothing when no held folder holds it, and the path is used as it stands. A path below a held
// folder with a "." or ".." segment gives a Beneath whose calls fail with EINVAL.
std::optional<Beneath> FindBeneath(const std::string& path);

// Opens the whole relative path beneath the root with `flags` (O_CLOEXEC and O_NOFOLLOW are
// added): a link on the way fails with ELOOP, and so does a link as the last name unless
// `flags` hold O_PATH, which then gives the link itself. `mode` is used with O_CREAT only.
// Returns the descriptor, or -1 with errno set.
int OpenBeneath(const Beneath& at, int flags, mode_t mode = 0);

// The folder that holds the last name of a path beneath a root, opened beneath it, and that
// name. The root itself has no such folder here: Open fails with EBUSY.
class ParentBeneath {
 public:
  ParentBeneath() = default;
  ParentBeneath(const ParentBeneath&) = delete;
  ParentBeneath& operator=(const ParentBeneath&) = delete;
  ~ParentBeneath();

  // `flags` is O_PATH for a folder only named in calls, O_RDONLY for one to be synced.
  bool Open(const Beneath& at, int flags);
  int Fd() const { return fd_; }
  const char* Name() const { return name_.c_str(); }

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
};

// The folder and last name that a call by path acts on: below a held backing folder, the name in
// its folder opened beneath it; outside every held one, the path as it stands.
class NamedEntry {
 public:
  // False with errno when the folder cannot be reached (a link on the way among the reasons).
  // `folderFlags` as for ParentBeneath::Open. The held folder itself is reached as itself:
  // IsHeldRoot() tells it, and the calls then act on RootFd().
  bool Reach(const std::string& path, int folderFlags = O_PATH);

  int Folder() const { return folder_; }
  const char* Name() const { return name_; }
  bool IsHeldRoot() const { return heldRoot_; }
  int RootFd() const { return at_->RootFd(); }
  // Equal for two entries of one folder, as far as their paths tell.
  std::string FolderKey() const;
  // Best effort: pushes the folder's entries to the disk.
  void SyncFolder() const;

 private:
  std::string native_;
  std::optional<Beneath> at_;
  ParentBeneath parent_;
  int folder_ = AT_FDCWD;
  const char* name_ = nullptr;
  bool heldRoot_ = false;
};

}  // namespace tsn::sys
