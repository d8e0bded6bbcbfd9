// What an open handle tells of its entry, and the changes made through it, shared by the file,
// folder and entry services.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/Directory.h"

namespace tsn::sys {

// Attributes, times, length and identity (volume serial number, file index) of the entry open
// as `handle` (GetFileInformationByHandle).
std::optional<EntryInfo> InfoOfHandle(HANDLE handle);

// Whether a reparse point with this tag is a link (a symbolic link or a junction), rather than
// a file a filter serves (a placeholder, a deduplicated or compressed file).
bool IsLinkTag(DWORD attributes, DWORD tag);

// Sets the times (FILETIME values) of the entry open as `handle`; 0 leaves a time as it is.
bool SetHandleTimes(HANDLE handle, uint64_t creationTime, uint64_t lastAccessTime,
                    uint64_t lastWriteTime);

// Marks the entry open as `handle` (with DELETE access) for deletion: it goes when its last
// handle closes. A folder must be empty.
bool DeleteOpenEntry(HANDLE handle);

}  // namespace tsn::sys
