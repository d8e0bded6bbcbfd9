// The backing folders held open, and the walk beneath one of them that follows no link.
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/posix/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "platform/Utf.h"

namespace tsn::sys {

struct HeldRoot {
  std::string path;  // without a trailing slash, unless it is "/"
  int fd = -1;       // the folder, open for reading; -1 when it could not be opened
  int error = 0;     // why it could not be opened

  HeldRoot() = default;
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;
  ~HeldRoot() {
    if (fd >= 0) ::close(fd);
  }
};

struct BackingRoot::State {
  std::shared_ptr<const HeldRoot> held;
};

namespace {

struct Registry {
  std::shared_mutex lock;
  std::vector<std::shared_ptr<const HeldRoot>> roots;
  std::atomic<size_t> count{0};
};

Registry& Roots() {
  static Registry* registry = new Registry;  // outlives every static that may still call in
  return *registry;
}

// Whether openat2 is missing from this kernel; the walk of single opens stands in for it.
std::atomic<bool> noOpenat2{false};

bool WalkOnly() { return noOpenat2.load(std::memory_order_relaxed) || FileFaultHooks().walkBeneath.load(); }

// `path` without trailing slashes, "/" staying itself.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The segments of `rest` joined by single slashes; false when one of them is "." or "..".
bool CleanRelative(std::string_view rest, std::string& out) {
  out.clear();
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") return false;
    if (!out.empty()) out += '/';
    out += segment;
  }
  return true;
}

void CloseKeeping(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// One open of `relative` beneath `rootFd` by openat2, no link followed on the way (nor as the
// last name, unless `flags` hold O_PATH | O_NOFOLLOW). -1 with ENOSYS where openat2 is missing.
int Openat2(int rootFd, const char* relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename raced the walk; it is tried again a bounded number of times.
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, rootFd, relative, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && tries < 16)) continue;
    if (errno == ENOSYS) noOpenat2.store(true, std::memory_order_relaxed);
    return -1;
  }
}

// openat of one name in `folderFd`, retried when interrupted.
int OpenatRetrying(int folderFd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folderFd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder `name` of `folderFd` could not be opened as one: a link there answers ELOOP, as
// openat2 does.
void TellLink(int folderFd, const char* name) {
  if (errno != ENOTDIR) return;
  struct stat st {};
  if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  } else {
    errno = ENOTDIR;
  }
}

// The folder `relative` (not empty) beneath `rootFd`, one openat(O_NOFOLLOW) per segment; the
// last one is opened with `flags`, those on the way with O_PATH.
int WalkToFolder(int rootFd, const std::string& relative, int flags) {
  int current = rootFd;
  size_t start = 0;
  std::string segment;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    segment.assign(relative, start, end - start);
    start = end + 1;
    const bool last = start > relative.size();
    const int next = OpenatRetrying(current, segment.c_str(),
                                    (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW, 0);
    if (next < 0) TellLink(current, segment.c_str());
    if (current != rootFd) CloseKeeping(current);
    if (next < 0) return -1;
    current = next;
  }
  return current;
}

// The folder `relative` (not empty) beneath `rootFd`, opened with `flags` | O_DIRECTORY.
int OpenFolder(int rootFd, const std::string& relative, int flags) {
  if (!WalkOnly()) {
    // No O_NOFOLLOW: a link as the last name then answers ELOOP like one on the way.
    const int fd = Openat2(rootFd, relative.c_str(), flags | O_DIRECTORY, 0);
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  return WalkToFolder(rootFd, relative, flags);
}

// A root that could not be opened answers why for every path below it; a path that climbs is
// never walked.
bool Refused(const Beneath& at) {
  if (at.root->fd < 0) {
    errno = at.root->error;
    return true;
  }
  if (at.refused) {
    errno = EINVAL;
    return true;
  }
  return false;
}

}  // namespace

int Beneath::RootFd() const { return root->fd; }

std::optional<Beneath> FindBeneath(const std::string& path) {
  Registry& registry = Roots();
  if (registry.count.load(std::memory_order_acquire) == 0) return std::nullopt;
  std::shared_ptr<const HeldRoot> best;
  {
    std::shared_lock guard(registry.lock);
    for (const std::shared_ptr<const HeldRoot>& root : registry.roots) {
      const std::string& base = root->path;
      if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) continue;
      if (path.size() != base.size() && base != "/" && path[base.size()] != '/') continue;
      if (!best || base.size() > best->path.size()) best = root;
    }
  }
  if (!best) return std::nullopt;
  Beneath at{std::move(best), {}, false};
  if (!CleanRelative(std::string_view(path).substr(at.root->path.size()), at.relative)) {
    at.refused = true;
  }
  return at;
}

int OpenBeneath(const Beneath& at, int flags, mode_t mode) {
  if (Refused(at)) return -1;
  flags |= O_NOFOLLOW;
  if (at.relative.empty()) return OpenatRetrying(at.root->fd, ".", flags, mode);
  if (!WalkOnly()) {
    const int fd = Openat2(at.root->fd, at.relative.c_str(), flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  ParentBeneath parent;
  if (!parent.Open(at, O_PATH)) return -1;
  return OpenatRetrying(parent.Fd(), parent.Name(), flags, mode);
}

ParentBeneath::~ParentBeneath() {
  if (owned_) CloseKeeping(fd_);
}

bool ParentBeneath::Open(const Beneath& at, int flags) {
  if (Refused(at)) return false;
  if (at.relative.empty()) {
    errno = EBUSY;  // the held folder itself is neither made, moved nor removed from here
    return false;
  }
  const size_t slash = at.relative.rfind('/');
  if (slash == std::string::npos) {
    fd_ = at.root->fd;
    name_ = at.relative;
    return true;
  }
  name_.assign(at.relative, slash + 1);
  fd_ = OpenFolder(at.root->fd, at.relative.substr(0, slash), flags);
  owned_ = fd_ >= 0;
  return owned_;
}

bool NamedEntry::Reach(const std::string& path, int folderFlags) {
  native_ = path;
  name_ = native_.c_str();
  folder_ = AT_FDCWD;
  at_ = FindBeneath(native_);
  if (!at_) return true;
  if (at_->relative.empty() && !at_->refused && at_->RootFd() >= 0) {
    heldRoot_ = true;
    folder_ = -1;
    return true;
  }
  if (!parent_.Open(*at_, folderFlags)) return false;
  folder_ = parent_.Fd();
  name_ = parent_.Name();
  return true;
}

std::string NamedEntry::FolderKey() const {
  const std::string& path = at_ ? at_->relative : native_;
  const size_t slash = path.rfind('/');
  std::string key = at_ ? std::to_string(reinterpret_cast<uintptr_t>(at_->root.get())) + ":" : "";
  return key + (slash == std::string::npos ? std::string() : path.substr(0, slash));
}

void NamedEntry::SyncFolder() const {
  const int saved = errno;
  if (at_) {
    (void)::fsync(heldRoot_ ? at_->RootFd() : folder_);
  } else {
    const size_t slash = native_.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : slash == 0 ? "/" : native_.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::fsync(fd);
      ::close(fd);
    }
  }
  errno = saved;
}

BackingRoot::BackingRoot(const std::u16string& root) : state_(new State) {
  auto held = std::make_shared<HeldRoot>();
  held->path = Trimmed(ToUtf8(root));
  if (held->path.empty()) {
    delete state_;
    state_ = nullptr;
    return;
  }
  do {
    held->fd = ::open(held->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (held->fd < 0 && errno == EINTR);
  if (held->fd < 0) held->error = errno;
  state_->held = held;
  Registry& registry = Roots();
  std::unique_lock guard(registry.lock);
  registry.roots.push_back(std::move(held));
  registry.count.store(registry.roots.size(), std::memory_order_release);
}

BackingRoot::~BackingRoot() {
  if (state_ == nullptr) return;
  {
    Registry& registry = Roots();
    std::unique_lock guard(registry.lock);
    auto it = std::find(registry.roots.begin(), registry.roots.end(), state_->held);
    if (it != registry.roots.end()) registry.roots.erase(it);
    registry.count.store(registry.roots.size(), std::memory_order_release);
  }
  delete state_;
}

bool BackingRoot::IsHeld() const { return state_ != nullptr && state_->held->fd >= 0; }

}  // namespace tsn::sys
