// What this system adds to the file-system driver interface of WinFsp.h.
#pragma once

#include <string>

#include "platform/fsp/WinFsp.h"

namespace tsn::sys {

// Makes the driver ready for a mount: on Windows it loads WinFsp's user-mode library
// (winfsp-x64.dll from the program's own folder, else from WinFsp's registered installation
// folder) unless it is loaded already; false with the message "WinFsp 未安装…" when the library
// or one of its functions is missing. FspFileSystemCreate calls it first, so the first mount
// loads the library; a front end may call it to name why a mount failed. Elsewhere there is
// nothing to load (true). Any thread.
bool FspDriverAvailable(std::string& err);

// Names the folder the volume serves (made absolute) as the source of its mount where the
// system keeps a table of mounts (the first column of df), in place of the volume label. Set it
// before the mount point. Windows lists no such source, so there the call does nothing.
void FspSetVolumeSource(FSP_FILE_SYSTEM* fileSystem, const std::u16string& folder);

// The handle of the process's standard error stream, for FspDebugLogSetHandle.
HANDLE FspStandardErrorHandle();

// Answers a query for the information of a path that no open handle names, without opening it
// (mounted path in, FSP_FSCTL_FILE_INFO out). STATUS_OBJECT_NAME_NOT_FOUND when it does not exist.
using FspFileInfoQuery = NTSTATUS (*)(FSP_FILE_SYSTEM* fileSystem, PWSTR fileName,
                                      FSP_FSCTL_FILE_INFO* fileInfo);

// Installs the query that the FUSE bridge uses for attribute look-ups by name (stat of a path)
// instead of Open and Close. Set it before the dispatcher starts; null restores Open and Close.
// Windows asks no such question, so there the call does nothing.
void FspSetFileInfoQuery(FSP_FILE_SYSTEM* fileSystem, FspFileInfoQuery query);

// Writes back what an open file (its file context) holds in memory, without syncing the disk.
using FspFileWriteBack = NTSTATUS (*)(FSP_FILE_SYSTEM* fileSystem, PVOID fileContext);

// Installs the write-back that the FUSE bridge makes at each close(2) of a descriptor that
// changed its file, so that a failure to keep the data (a full disk) is the result of that
// close instead of being lost at the last release, which has no result. Set it before the
// dispatcher starts. Windows reports nothing at a close, so there the call does nothing.
void FspSetFileWriteBack(FSP_FILE_SYSTEM* fileSystem, FspFileWriteBack writeBack);

// Receives one entry of a listing; null ends it. Returning 0 stops the listing.
using FspDirInfoSink = BOOLEAN (*)(PVOID context, FSP_FSCTL_DIR_INFO* dirInfo);

// Lists an open folder (its file context) whole, entry by entry, in one pass.
using FspDirectoryLister = NTSTATUS (*)(FSP_FILE_SYSTEM* fileSystem, PVOID fileContext,
                                        FspDirInfoSink sink, PVOID sinkContext);

// Installs the lister that the FUSE bridge uses to answer a readdir in one pass instead of
// asking ReadDirectory for page after page (each of which lists the folder again up to its
// marker). Set it before the dispatcher starts; null restores the pages. Windows asks for pages
// with markers, so there the call does nothing.
void FspSetDirectoryLister(FSP_FILE_SYSTEM* fileSystem, FspDirectoryLister lister);

// After a Cleanup with FspCleanupDelete through a file context, before its Close: 1 when the
// entry went whole, 0 when that is not known (the entry may still be there).
using FspRemovalCheck = BOOLEAN (*)(FSP_FILE_SYSTEM* fileSystem, PVOID fileContext);

// Installs the check that lets the FUSE bridge answer an unlink or rmdir from the removal
// itself; without it, or where it answers 0, the bridge looks the name up again to learn
// whether it went. Set it before the dispatcher starts. Windows asks no such question, so
// there the call does nothing.
void FspSetRemovalCheck(FSP_FILE_SYSTEM* fileSystem, FspRemovalCheck check);

// Tells the FUSE bridge that names differing only in case are different entries (a passthrough
// volume over a Linux folder); otherwise it treats every spelling of a name as one entry. Set it
// before the dispatcher starts. Windows compares names itself, so there the call does nothing.
void FspSetCaseSensitiveNames(FSP_FILE_SYSTEM* fileSystem, BOOLEAN caseSensitive);

}  // namespace tsn::sys
