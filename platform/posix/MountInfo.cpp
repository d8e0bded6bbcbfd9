#include "platform/posix/MountInfo.h"

#include <fstream>
#include <sstream>

namespace tsn::sys {
namespace {

// Mount points in /proc/self/mountinfo escape space, tab, newline and backslash as \ooo.
std::string UnescapeMountInfo(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(octal, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<MountInfoEntry> ReadMountInfo() {
  std::vector<MountInfoEntry> mounts;
  std::ifstream mountInfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountInfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    // Mount options and a variable number of optional fields, then "-", the type and source.
    std::string field, fsType, source, superOptions;
    while (fields >> field && field != "-") {
    }
    fields >> fsType >> source >> superOptions;
    mounts.push_back({device, UnescapeMountInfo(mountPoint), fsType, UnescapeMountInfo(source),
                      superOptions});
  }
  return mounts;
}

}  // namespace tsn::sys
