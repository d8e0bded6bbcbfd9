// The mount table of this process (/proc/self/mountinfo), read without touching any mounted file
// system, so that a volume that no longer answers cannot hang the reader.
#pragma once

#include <string>
#include <vector>

namespace tsn::sys {

struct MountInfoEntry {
  std::string device;      // "major:minor"
  std::string mountPoint;  // unescaped, as the kernel names it (symbolic links resolved)
  std::string fsType;      // "fuse", "ext4", …
  std::string source;      // what was mounted (for FUSE: the fsname option), unescaped
  std::string superOptions;  // the file system's own options ("rw,user_id=0,…")
};

// Every mount in the order listed; a later entry for the same folder is mounted on top.
std::vector<MountInfoEntry> ReadMountInfo();

}  // namespace tsn::sys
