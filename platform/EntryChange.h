// Attributes and times of one entry of the backing folder, changed by path.
//
// Fallible calls leave the reason as a Windows error number in sys::LastWinError.
#pragma once

#include <cstdint>
#include <string>

namespace tsn::sys {

// Sets the entry's attribute bits (FILE_ATTRIBUTE_*, SetFileAttributesW). On POSIX only the
// read-only bit has a counterpart: it takes away (or gives back) the owner's write permission of
// a file; the other bits are accepted without effect.
bool SetEntryAttributes(const std::u16string& path, uint32_t attributes);

// Sets the entry's times (FILETIME values); a time of 0 leaves that time as it is. A folder is
// opened as a folder (FILE_FLAG_BACKUP_SEMANTICS). POSIX keeps no settable creation time: it is
// ignored there. A symbolic link in the last component is not followed.
bool SetEntryTimes(const std::u16string& path, bool isFolder, uint64_t creationTime,
                   uint64_t lastAccessTime, uint64_t lastWriteTime);

}  // namespace tsn::sys
