#include "platform/StateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn::sys {
namespace {

uint32_t Result(int rc) { return rc == 0 ? kErrSuccess : LastWinError(); }

}  // namespace

StateWriteOutcome WriteStateFile(const std::u16string& path, const void* data, size_t size) {
  StateWriteOutcome outcome;
  const int fd = ::open(ToUtf8(path).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    outcome = {StateWriteStage::kCreate, fd < 0 ? LastWinError() : kErrAccessDenied};
    if (fd >= 0) ::close(fd);
    return outcome;
  }
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      outcome = {StateWriteStage::kWrite, put < 0 ? LastWinError() : kErrDiskFull};
      break;
    }
    p += put;
    size -= static_cast<size_t>(put);
  }
  if (::close(fd) != 0 && outcome.failedAt == StateWriteStage::kDone) {
    outcome = {StateWriteStage::kWrite, LastWinError()};
  }
  return outcome;
}

uint32_t MoveStateFile(const std::u16string& from, const std::u16string& to) {
  return Result(::rename(ToUtf8(from).c_str(), ToUtf8(to).c_str()));
}

uint32_t DeleteStateFile(const std::u16string& path) {
  return Result(::unlink(ToUtf8(path).c_str()));
}

uint32_t CreateStateFolder(const std::u16string& path) {
  if (::mkdir(ToUtf8(path).c_str(), 0700) == 0) return kErrSuccess;
  return errno == EEXIST ? kErrAlreadyExists : LastWinError();
}

std::vector<StateFolderEntry> ListStateFolder(const std::u16string& folder) {
  std::vector<StateFolderEntry> entries;
  const std::string path = ToUtf8(folder);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({ToUtf16(name), isFolder});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tsn::sys
