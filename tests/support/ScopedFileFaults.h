// Gives a test the file service's fault hooks, and disarms every fault of the process
// (platform/TestSeam.h) when it starts and when it ends.
#pragma once

#include "platform/File.h"

namespace tsn::test {

class ScopedFileFaults {
 public:
  ScopedFileFaults() { sys::ResetTestFaults(); }
  ~ScopedFileFaults() { sys::ResetTestFaults(); }
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

  sys::FileFaults* operator->() const { return &sys::FileFaultHooks(); }
};

}  // namespace tsn::test
