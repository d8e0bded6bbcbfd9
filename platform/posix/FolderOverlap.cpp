// Whether a mount point and a backing folder are one folder, or one lies inside the other.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "platform/posix/RealPath.h"

namespace tsn::sys {
namespace {

struct ResolvedPath {
  std::string path;      // absolute, links resolved as far as the path exists
  std::string existing;  // the longest part of it that exists
};

// The part that does not exist yet is appended name by name, "." and ".." taken as written
// (the folders they would climb out of are made on the way, so they lead where they say).
std::optional<ResolvedPath> Resolve(const std::string& input) {
  if (input.empty()) return std::nullopt;
  std::string head = input;
  if (head[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    head = std::string(cwd) + "/" + head;
    std::free(cwd);
  }
  std::vector<std::string> missing;  // from the last name backwards
  std::optional<std::string> existing;
  while (!(existing = RealPath(head))) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return std::nullopt;
    missing.push_back(head.substr(slash + 1));
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  std::string path = *existing;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (name->empty() || *name == ".") continue;
    if (*name == "..") {
      const size_t slash = path.rfind('/');
      path = slash == 0 ? "/" : path.substr(0, slash);
      continue;
    }
    path += (path == "/" ? "" : "/") + *name;
  }
  return ResolvedPath{path, *existing};
}

bool IsWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer || outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

// True when `outer` exists as a whole and is the existing part of `inner` or a folder above it,
// judged by file identity (a folder reached under another name, such as a bind mount).
bool IsWithinByIdentity(const ResolvedPath& inner, const ResolvedPath& outer) {
  struct stat target {};
  if (outer.path != outer.existing || ::stat(outer.path.c_str(), &target) != 0) return false;
  std::string path = inner.existing;
  for (;;) {
    struct stat st {};
    const bool same = ::stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
                      st.st_ino == target.st_ino;
    if (same) return true;
    if (path == "/") return false;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

bool FoldersOverlap(const std::u16string& first, const std::u16string& second) {
  const std::optional<ResolvedPath> a = Resolve(ToUtf8(first));
  const std::optional<ResolvedPath> b = Resolve(ToUtf8(second));
  if (!a || !b) return false;
  return IsWithin(a->path, b->path) || IsWithin(b->path, a->path) || IsWithinByIdentity(*a, *b) ||
         IsWithinByIdentity(*b, *a);
}

}  // namespace tsn::sys
