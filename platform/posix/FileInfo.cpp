/*
 * Reads the open handle's metadata, birth time included, via statx on an empty path; failure
 * yields no info.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/File.h"
#include "platform/posix/StatxInfo.h"

namespace tsn::sys {

std::optional<EntryInfo> File::Info() {
  struct statx st {};
  if (::statx(static_cast<int>(handle_), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return std::nullopt;
  }
  return InfoFromStatx(st);
}

}  // namespace tsn::sys
