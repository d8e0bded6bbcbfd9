#include "platform/FolderPath.h"

#include "platform/InstallFiles.h"
#include "platform/WinError.h"

namespace tsn::sys {
namespace {

uint32_t MakeOne(const std::u16string& path) {
  const uint32_t e = CreateOneFolder(path);
  return e == kErrAlreadyExists ? static_cast<uint32_t>(kErrSuccess) : e;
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
