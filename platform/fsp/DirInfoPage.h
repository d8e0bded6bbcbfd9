// Reading back a page of directory entries that FspFileSystemAddDirInfo wrote.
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

// Calls `visit` for each entry of the page, in order, with its name.
DirInfoPageEnd ReadDirInfoPage(
    const void* buffer, ULONG bytesTransferred,
    const std::function<void(const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name)>& visit);

}  // namespace tsn::sys
