// Keeping a process that holds keys out of crash dumps.
#pragma once

namespace tsn::sys {

// Called once before the process holds a key; holds for the rest of its life. Failures are
// ignored.
// Linux: the core file size limit becomes 0 and the process non-dumpable, so no core file is
// written and the user's other processes can no longer attach to it or read its memory (its
// /proc files pass into root's hands). A program started from it later starts dumpable again.
// Windows: nothing changes. The system has no such switch per process; the crash reports it
// keeps by default are small dumps without the heap, where the keys live, and a full dump needs
// an administrator's setting.
void KeepOutOfCrashDumps();

}  // namespace tsn::sys
