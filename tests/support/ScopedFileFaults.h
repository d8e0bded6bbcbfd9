// Gives a test the file service's fault hooks and disarms them when the test ends.
#pragma once

#include "platform/File.h"

namespace tsn::test {

class ScopedFileFaults {
 public:
  ScopedFileFaults() { sys::FileFaultHooks().Reset(); }
  ~ScopedFileFaults() { sys::FileFaultHooks().Reset(); }
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

  sys::FileFaults* operator->() const { return &sys::FileFaultHooks(); }
};

}  // namespace tsn::test
