// Volumes of this system left mounted by a process that ended without unmounting them: the
// kernel keeps the mount, and every access to it fails with "Transport endpoint is not
// connected" until it is unmounted.
#pragma once

#include <string>

#include "platform/posix/MountInfo.h"

namespace tsn::sys {

// True for a FUSE volume that this system mounted for the current user (whatever its name).
bool IsOwnVolume(const MountInfoEntry& mount);

// True when the file system mounted at `folder` answers with ENOTCONN: the process that served
// it has gone. Asked from a child process that is given a few seconds, so that a file system that
// does not answer at all cannot hang the caller (it counts as still served).
bool IsServerGone(const std::string& folder);

// Unmounts `folder` lazily (nothing mounted there is touched): umount2 with MNT_DETACH, or
// "fusermount3 -u -z" for a user who may not unmount directly. True once it is no longer listed
// as a mount point.
bool DetachMount(const std::string& folder);

}  // namespace tsn::sys
