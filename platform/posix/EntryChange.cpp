/*
 * Maps the Windows read-only attribute and FILETIME access and write times onto POSIX permission
 * bits and timestamps. Entries are reached through NamedEntry, and links are never followed.
 * Creation time is ignored, and only regular files have their permissions changed.
 */
#include "platform/EntryChange.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/fsp/FileTime.h"
#include "platform/posix/Beneath.h"
#include "platform/posix/EntryTimes.h"

namespace tsn::sys {
namespace {

constexpr uint32_t kReadOnlyAttribute = 0x1;

}  // namespace

timespec TimeSpecOfFileTime(uint64_t fileTime) {
  timespec out{};
  // Zero means that time is not set: UTIME_OMIT leaves it as it is.
  if (fileTime == 0) {
    out.tv_nsec = UTIME_OMIT;
    return out;
  }
  const UnixTime time = UnixTimeFromFileTime(fileTime);
  out.tv_sec = static_cast<time_t>(time.seconds);
  out.tv_nsec = static_cast<long>(time.nanoseconds);
  return out;
}

bool SetEntryAttributes(const std::u16string& path, uint32_t attributes) {
  NamedEntry target;
  if (!target.Reach(ToUtf8(path))) return false;
  if (target.IsHeldRoot()) return true;  // a folder: it keeps its permissions
  struct stat st {};
  if (::fstatat(target.Folder(), target.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // folders and links keep their permissions
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kReadOnlyAttribute) != 0) {
    // Read-only clears every write bit, and clearing it restores only the owner's: 0664 becomes
    // 0444, and 0444 then becomes 0644.
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  // Unchanged bits skip fchmodat.
  if (mode == (st.st_mode & 07777)) return true;
  // A link put in the file's place since is not followed.
  return ::fchmodat(target.Folder(), target.Name(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetEntryTimes(const std::u16string& path, bool /*isFolder*/, uint64_t /*creationTime*/,
                   uint64_t lastAccessTime, uint64_t lastWriteTime) {
  // With both times zero there is nothing to set, so the path is not even reached.
  if (lastAccessTime == 0 && lastWriteTime == 0) return true;
  const timespec times[2] = {TimeSpecOfFileTime(lastAccessTime), TimeSpecOfFileTime(lastWriteTime)};
  NamedEntry target;
  if (!target.Reach(ToUtf8(path))) return false;
  // The held root is set through its own descriptor.
  if (target.IsHeldRoot()) return ::futimens(target.RootFd(), times) == 0;
  return ::utimensat(target.Folder(), target.Name(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace tsn::sys
