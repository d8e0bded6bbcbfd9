#include "platform/FolderPath.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn::sys {
namespace {

// Private to the user whatever the umask: what a vault's folders hold is nobody else's business.
uint32_t MakeOne(const std::u16string& path) {
  if (::mkdir(ToUtf8(path).c_str(), 0700) == 0 || errno == EEXIST) return kErrSuccess;
  return LastWinError();
}

}  // namespace

uint32_t CreateFolderPath(const std::u16string& path) {
  if (path.empty()) return kErrInvalidName;
  size_t start = 0;
  while (start < path.size() && path[start] == u'/') ++start;  // the root exists
  for (size_t i = start; i < path.size(); ++i) {
    if (path[i] != u'/' || path[i - 1] == u'/') continue;
    if (const uint32_t e = MakeOne(path.substr(0, i)); e != kErrSuccess) return e;
  }
  return MakeOne(path);
}

}  // namespace tsn::sys
