/*
 * Takes a snapshot of a folder tree: for each regular file, its SHA-256 and permissions, and for
 * each symbolic link, its target and permissions. Keys are paths relative to the root using "/".
 * Folders and other kinds of entry are left out, and the walk does not follow links into folders.
 * It also finds files by name suffix. Both walks throw std::filesystem errors, for instance when
 * the root is missing.
 */
#include "tests/support/TreeSnapshot.h"

#include <filesystem>
#include <vector>

#include "core/crypto/CryptoUtil.h"

namespace tsn::test {
namespace {

namespace fs = std::filesystem;

fs::path Fs(const std::u16string& p) {
  const std::string u = ToUtf8(p);
  return fs::path(std::u8string(u.begin(), u.end()));
}

// generic_u8string writes "/" on every system, so keys match across systems.
std::string Utf8(const fs::path& p) {
  const std::u8string u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

TreeSnapshot SnapshotTree(const std::u16string& root) {
  TreeSnapshot tree;
  const fs::path base = Fs(root);
  for (const auto& item : fs::recursive_directory_iterator(base)) {
    const fs::file_status st = item.symlink_status();
    TreeEntry entry;
    // Comes from symlink_status, so a link records its own permissions and not those of its
    // target.
    entry.permissions = static_cast<uint32_t>(st.permissions());
    if (fs::is_symlink(st)) {
      entry.kind = "link";
      entry.content = Utf8(fs::read_symlink(item.path()));
    } else if (fs::is_regular_file(st)) {
      entry.kind = "file";
      const std::u8string u = item.path().u8string();
      // The path goes back to UTF-16 for the hash helper, and a file it cannot hash is recorded as
      // "?".
      entry.content = Sha256FileHex(ToUtf16(std::string(u.begin(), u.end()))).value_or("?");
    } else {
      continue;
    }
    tree[Utf8(item.path().lexically_relative(base))] = entry;
  }
  return tree;
}

std::vector<std::string> FilesEndingIn(const std::u16string& root, const std::string& suffix) {
  std::vector<std::string> found;
  const fs::path base = Fs(root);
  for (const auto& item : fs::recursive_directory_iterator(base)) {
    const std::string rel = Utf8(item.path().lexically_relative(base));
    // The test runs on the whole relative path, so a suffix can span a "/". An empty suffix
    // matches every regular file. For "a/b.tmp" and ".tmp", the comparison starts at index 3.
    if (fs::is_regular_file(item.symlink_status()) && rel.size() >= suffix.size() &&
        rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(rel);
    }
  }
  return found;
}

}  // namespace tsn::test
