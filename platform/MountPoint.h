// Drive letters and mount points: which letters are taken, the free letter a mount takes when
// none is asked for, the place the file-system driver mounts a drive at, whether two folders
// overlap, and what a failed mount's status means here.
//
// On Windows a drive letter is the mount point itself. Elsewhere a drive letter "X:" names the
// folder X in a private per-user folder (${XDG_RUNTIME_DIR:-/tmp}/tessarine-<uid>), and a letter
// is taken while a file system is mounted at its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tsn::sys {

// The letters in use as a bit mask: bit n set means letter 'A' + n is taken (GetLogicalDrives).
// Elsewhere only the /proc/self/mountinfo table is read: nothing that may be mounted is touched.
uint32_t DrivesInUse();

// The first letter from Z: down to E: whose bit is clear in `inUse`, followed by its colon
// ("Z:"); empty when all of them are taken. A: to D: are never chosen.
std::u16string FirstFreeDrive(uint32_t inUse);

// The upper-case letter of a mount point that is exactly a letter and a colon ("k:" gives 'K'),
// or 0 for any other text.
char16_t DriveLetterOf(std::u16string_view mountPoint);

// Where the driver mounts `mountPoint`. On Windows the mount point as it stands. Elsewhere a
// drive letter becomes its folder, made private to the user when missing, and fails with
// another error number when the folder (or the per-user folder above it) is not a plain folder
// of the current user; any other mount point is returned as it stands, and fails with
// kErrPathNotFound when nothing is there (a link that leads nowhere included), kErrDirectory
// when it is no folder, and kErrDirNotEmpty when it is a folder with entries (they would be
// hidden while mounted). Elsewhere, first, the mount table
// is read without touching anything mounted: a file system mounted at the folder fails with
// kErrBusy, except a volume of this system whose process has ended, which is unmounted lazily
// and reported through `clearedStale`. When a drive letter's folder (or the one above it) is
// what failed, `target` names that folder; otherwise it is left as it was.
bool MountTarget(const std::u16string& mountPoint, std::u16string& target, uint32_t& winErr,
                 bool* clearedStale = nullptr);

// Takes the volume of this system mounted at `target` (as MountTarget gave it) out of the folder
// tree at once, without waiting for the files open on it: nothing new can be opened there, the
// files open go on working, and the volume ends by itself once the last of them is closed.
// False when no volume of this system is mounted there, and on Windows, where the caller stops
// the volume instead.
bool DetachVolume(const std::u16string& target);

// True when the two folders are the same folder or one lies inside the other, judged by their
// full paths (links resolved as far as they exist; parts still to be made compared by name)
// and, where they exist, by file identity. A volume mounted at one of them that serves the
// other would wait on itself for ever.
bool FoldersOverlap(const std::u16string& first, const std::u16string& second);

// A short reason in full-width brackets to follow the status number of a failed mount where the
// driver's numbers are not the system's own (a missing, busy or non-folder mount point, a
// driver that cannot be used); on Windows only for a driver library that is missing or cannot
// be loaded; empty for statuses without one.
std::string MountFailureReason(uint32_t status);

}  // namespace tsn::sys
