// Writing and reading back a page of directory entries as FspFileSystemAddDirInfo writes them.
#pragma once

#include <functional>
#include <string_view>

#include "platform/fsp/WinFsp.h"

namespace tsn::sys {

enum class DirInfoPageEnd {
  kMore,       // the page was full: ask again after its last name
  kEnd,        // the page ends with the end entry: the directory is complete
  kMalformed,  // a record is shorter than its fixed part or runs past the page
};

// Appends one entry to a page at the next 8-byte boundary, or the end entry (a record Size of 0)
// when `DirInfo` is null; false when it does not fit (nothing is written then). This is what
// FspFileSystemAddDirInfo does, for the drivers that do not have the library's own.
BOOLEAN AppendDirInfo(FSP_FSCTL_DIR_INFO* DirInfo, PVOID Buffer, ULONG Length, PULONG PBytesTransferred);

// Calls `visit` for each entry of the page, in order, with its name.
DirInfoPageEnd ReadDirInfoPage(
    const void* buffer, ULONG bytesTransferred,
    const std::function<void(const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name)>& visit);

}  // namespace tsn::sys
