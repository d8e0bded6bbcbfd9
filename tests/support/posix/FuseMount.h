// Checks the FUSE mount tests share: whether mounting works here, whether a folder is mounted,
// and what a folder lists.
#pragma once

#include <set>
#include <string>

namespace tsn::test {

// True when this process can make FUSE mounts (/dev/fuse usable, root or fusermount3).
bool FuseCanMount();
// True when the folder is a mount point of this process's view.
bool IsMounted(const std::string& path);
// The names a folder lists (with "." and ".."), or {"<errno>"} when it cannot be listed.
std::set<std::string> List(const std::string& path);

}  // namespace tsn::test
