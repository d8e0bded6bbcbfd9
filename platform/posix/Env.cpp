#include "platform/Env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn::sys {
namespace {

// Creates `path` with mode 0700 unless it exists; then insists on a real folder of our own.
bool EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Creates every missing folder of the absolute `path`, each 0700; folders that exist are left
// as they are.
bool CreateMissingFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (!folder.empty() && folder.back() != '/' && ::mkdir(folder.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

std::string EnvUtf8(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::optional<std::u16string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return ToUtf16(v);
}

std::u16string AppDataFolder() {
  std::string base = EnvUtf8("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    const std::string home = EnvUtf8("HOME");
    if (home.empty() || home[0] != '/') return {};
    base = home + "/.config";
  }
  // Missing parents are created the way the XDG rules ask, private to the user.
  if (!CreateMissingFolders(base)) return {};
  const std::string folder = base + "/Tessarine";
  if (!EnsurePrivateFolder(folder)) return {};
  return ToUtf16(folder);
}

std::u16string TempFolder() {
  std::string dir = EnvUtf8("TMPDIR");
  if (dir.empty() || dir[0] != '/') dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return ToUtf16(dir);
}

}  // namespace tsn::sys
