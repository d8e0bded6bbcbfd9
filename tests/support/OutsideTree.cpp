/*
 * Records every entry below a folder as one comparable text so a test can compare two readings
 * taken before and after an action. It walks the tree without following symbolic links and keys
 * each entry by its path relative to the root, written with "/". The state text joins the entry's
 * kind, a file's whole contents or a link's target, a write time for anything that is not a link,
 * and the permission bits. Two readings are equal only when all of these match.
 */
#include "tests/support/OutsideTree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/support/TempDir.h"

namespace tsn::test {

OutsideTree ReadOutsideTree(const std::u16string& root) {
  namespace fs = std::filesystem;
  OutsideTree tree;
  const fs::path base = FsPath(root);
  std::error_code error;
  // The walk stops quietly at its first error, so an unreadable or missing root gives a shorter or
  // empty map rather than an exception.
  for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
       it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    std::error_code ignored;
    std::string state;
    if (fs::is_symlink(status)) {
      state = "link " + fs::read_symlink(it->path(), ignored).string();
    } else if (fs::is_directory(status)) {
      state = "folder";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      state = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Links get no time, so a link's entry changes only when its target or permissions change.
    if (!fs::is_symlink(status)) {
      const auto written = fs::last_write_time(it->path(), ignored);
      state += " @" + std::to_string(written.time_since_epoch().count());
    }
    // Permissions print as a decimal number, for example 0644 (owner read and write, others read)
    // prints as p420.
    state += " p" + std::to_string(static_cast<unsigned>(status.permissions()));
    tree[fs::relative(it->path(), base).generic_string()] = state;
  }
  return tree;
}

}  // namespace tsn::test
