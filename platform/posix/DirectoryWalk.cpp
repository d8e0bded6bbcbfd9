/*
 * Walks folder trees by name and kind only. DirectoryReader owns a DIR stream and the folder's
 * UTF-16 path in a heap State. OpenChild opens a subfolder relative to the parent's descriptor and
 * joins its path onto the parent's. Next takes each entry's kind from the listing's d_type and
 * calls fstatat only when the file system leaves it unknown.
 */
#include "platform/DirectoryWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn::sys {
namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

std::optional<EntryKind> KindAt(int folderFd, const char* name) {
  struct stat st {};
  if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return KindOfMode(st.st_mode);
}

// The entry's kind from the listing itself where the file system fills it in.
std::optional<EntryKind> KindOfDirent(int folderFd, const dirent& found) {
  switch (found.d_type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kFolder;
    case DT_LNK: return EntryKind::kLink;
    // Unknown types cost an fstatat that does not follow links; a failure there skips the entry.
    case DT_UNKNOWN: return KindAt(folderFd, found.d_name);
    // FIFOs, sockets and devices all count as kOther.
    default: return EntryKind::kOther;
  }
}

}  // namespace

struct DirectoryReader::State {
  DIR* dir = nullptr;
  std::u16string path;
};

namespace {

// Wraps an open folder descriptor; closes it when that fails.
DIR* ListFolder(int fd) {
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return dir;
}

}  // namespace

std::optional<DirectoryReader> DirectoryReader::Open(const std::u16string& path) {
  // Unlike OpenChild, the top folder is opened without O_NOFOLLOW, so a link to a folder is
  // followed.
  DIR* dir = ListFolder(::open(ToUtf8(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return std::nullopt;
  return DirectoryReader(new State{dir, path});
}

std::optional<DirectoryReader> DirectoryReader::OpenChild(std::u16string_view name) const {
  const std::string native = ToUtf8(name);
  if (native.empty() || native.find('/') != std::string::npos) {
    errno = EINVAL;
    return std::nullopt;
  }
  DIR* dir = ListFolder(::openat(::dirfd(state_->dir), native.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir == nullptr) return std::nullopt;
  // The child's path is the parent's path joined with the name as given.
  return DirectoryReader(new State{dir, JoinPath(state_->path, name)});
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    // The destructor closes the stream and frees the State; it nulls state_ before state_ takes
    // the other's pointer.
    this->~DirectoryReader();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

DirectoryReader::~DirectoryReader() {
  if (state_ == nullptr) return;
  const int saved = errno;
  ::closedir(state_->dir);
  errno = saved;
  delete state_;
  state_ = nullptr;
}

// Needs a reader that has not been moved from: state_ is not checked for null here or in Next.
const std::u16string& DirectoryReader::Path() const { return state_->path; }

bool DirectoryReader::Next(DirEntry& entry) {
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(state_->dir);
    if (found == nullptr) return false;  // errno tells a failure from the end
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const std::optional<EntryKind> kind = KindOfDirent(::dirfd(state_->dir), *found);
    if (!kind) continue;  // removed since it was listed
    entry.name = ToUtf16(name);
    entry.kind = *kind;
    return true;
  }
}

}  // namespace tsn::sys
