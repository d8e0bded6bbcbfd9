/*
 * Creates a folder and every missing folder above it, one level at a time. An existing folder
 * counts as success.
 */
#include "platform/FolderPath.h"

#include "platform/InstallFiles.h"
#include "platform/WinError.h"

namespace tsn::sys {
namespace {

uint32_t MakeOne(const std::u16string& path) {
  const uint32_t e = CreateOneFolder(path);
  // Existing levels, and a rerun over the same path, pass.
  return e == kErrAlreadyExists ? static_cast<uint32_t>(kErrSuccess) : e;
}

// Where folder creation begins: after "X:\", after "\\server\share\", else at the start.
bool CreationStart(const std::u16string& path, size_t& start) {
  start = 0;
  // "C:\a" begins at index 3, past the drive root.
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') {
    start = 3;
  } else if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    const size_t server = path.find(u'\\', 2);
    // "\\server" with no share is an invalid name.
    if (server == std::u16string::npos) return false;
    const size_t share = path.find(u'\\', server + 1);
    if (share == std::u16string::npos) return false;
    // "\\srv\share\a": server at 5, share at 11, start 12.
    start = share + 1;
  }
  return true;
}

}  // namespace

uint32_t CreateFolderPath(const std::u16string& path) {
  size_t start = 0;
  if (path.empty() || !CreationStart(path, start)) return kErrInvalidName;
  // "C:\a\b" creates "C:\a", then the whole path below; a trailing backslash makes the last one
  // twice, and the second is accepted as existing.
  for (size_t i = start; i < path.size(); ++i) {
    if (path[i] != u'\\') continue;
    if (const uint32_t e = MakeOne(path.substr(0, i)); e != kErrSuccess) return e;
  }
  return MakeOne(path);
}

}  // namespace tsn::sys
