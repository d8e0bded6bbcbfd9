#include "platform/EntryChange.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/Utf.h"
#include "platform/fsp/FileTime.h"

namespace tsn::sys {
namespace {

constexpr uint32_t kReadOnlyAttribute = 0x1;

timespec TimeArgument(uint64_t fileTime) {
  timespec out{};
  if (fileTime == 0) {
    out.tv_nsec = UTIME_OMIT;
    return out;
  }
  const UnixTime time = UnixTimeFromFileTime(fileTime);
  out.tv_sec = static_cast<time_t>(time.seconds);
  out.tv_nsec = static_cast<long>(time.nanoseconds);
  return out;
}

}  // namespace

bool SetEntryAttributes(const std::u16string& path, uint32_t attributes) {
  const std::string native = ToUtf8(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // folders and links keep their permissions
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kReadOnlyAttribute) != 0) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (mode == (st.st_mode & 07777)) return true;
  return ::fchmodat(AT_FDCWD, native.c_str(), mode, 0) == 0;
}

bool SetEntryTimes(const std::u16string& path, bool /*isFolder*/, uint64_t /*creationTime*/,
                   uint64_t lastAccessTime, uint64_t lastWriteTime) {
  if (lastAccessTime == 0 && lastWriteTime == 0) return true;
  const timespec times[2] = {TimeArgument(lastAccessTime), TimeArgument(lastWriteTime)};
  return ::utimensat(AT_FDCWD, ToUtf8(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace tsn::sys
