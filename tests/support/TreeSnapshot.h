// What a folder tree holds, for tests that must prove a tree came back exactly as it was:
// every file and symbolic link below the root (not the folders), by relative path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsn::test {

struct TreeEntry {
  std::string kind;     // "file" or "link"
  std::string content;  // SHA-256 of a file's bytes, or a link's target
  uint32_t permissions = 0;

  bool operator==(const TreeEntry&) const = default;
};

using TreeSnapshot = std::map<std::string, TreeEntry>;  // key: relative path with "/"

TreeSnapshot SnapshotTree(const std::u16string& root);

// Relative paths of the regular files below `root` whose names end in `suffix`.
std::vector<std::string> FilesEndingIn(const std::u16string& root, const std::string& suffix);

}  // namespace tsn::test
