/*
 * Writes, creates and lists saved-state files and folders, giving errors as Windows error numbers.
 */
#include "platform/StateFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/File.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn::sys {

StateWriteOutcome WriteStateFile(const std::u16string& path, const void* data, size_t size) {
  auto file = File::Open(path, kAccessWrite, kShareNone, Disposition::kCreateAlways);
  // The outcome names the failing stage, creating or writing; a default outcome means success.
  if (!file) return {StateWriteStage::kCreate, LastWinError()};
  if (!file->WriteAt(0, data, size)) return {StateWriteStage::kWrite, LastWinError()};
  return {};
}

uint32_t CreateStateFolder(const std::u16string& path) {
  if (::mkdir(ToUtf8(path).c_str(), 0700) == 0) return kErrSuccess;
  // EEXIST is told apart even when the existing entry is a file.
  return errno == EEXIST ? kErrAlreadyExists : LastWinError();
}

std::vector<StateFolderEntry> ListStateFolder(const std::u16string& folder) {
  std::vector<StateFolderEntry> entries;
  const std::string path = ToUtf8(folder);
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened lists as empty.
  if (dir == nullptr) return entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = d->d_type == DT_DIR;
    // Where the type is unknown, lstat decides, so a link to a folder or a failed lstat counts as
    // no folder.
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
