// Entries of the backing folder written through to the disk by path: a file's data and
// metadata, or a folder's own entries (the names it holds), so that what was made or moved in it
// survives a power cut; and the seam through which a test sees or fails each such sync.
//
// Fallible calls leave the reason as a Windows error number in sys::LastWinError.
#pragma once

#include <atomic>
#include <string>

#include "platform/TestSeam.h"

namespace tsn::sys {

// Writes the file or folder at `path` through to the disk (a link in the last component is not
// followed, and is refused; below a held backing folder no link is followed at any level). False
// when it cannot be opened or the write failed.
bool SyncEntry(const std::u16string& path);

// Failures and observers a test can set on SyncEntry (platform/TestSeam.h).
struct EntrySyncFaults : TestFaultSet {
  FaultCountdown sync;  // a SyncEntry fails with kErrIoDevice
  // Called with the path of each SyncEntry that succeeded.
  std::atomic<void (*)(const std::u16string& path)> synced{nullptr};

  void Reset() override;
};

EntrySyncFaults& EntrySyncHooks();

}  // namespace tsn::sys
