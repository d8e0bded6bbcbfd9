// The one seam through which tests reach into the running code: sets of failures that every
// thread of the process shares (the file service's, the rename's steps). A set does nothing until
// a test arms one of its faults; ResetTestFaults disarms every set at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace tsn::sys {

// One fault that strikes on a chosen call.
class FaultCountdown {
 public:
  // The `n`-th call from now fails (n >= 1); 0 disarms.
  void Arm(int64_t n) { remaining_.store(n); }
  // Counts one call; true when this call is the one to fail.
  bool Hit();
  // Whether a failure is still to come.
  bool Armed() const { return remaining_.load() > 0; }

 private:
  std::atomic<int64_t> remaining_{0};
};

// A process-wide set of faults. Each set registers itself on construction (a set lives as a
// function-local static, built on first use) and leaves on destruction.
class TestFaultSet {
 public:
  TestFaultSet();
  virtual ~TestFaultSet();
  TestFaultSet(const TestFaultSet&) = delete;
  TestFaultSet& operator=(const TestFaultSet&) = delete;

  // Disarms every fault of the set.
  virtual void Reset() = 0;
};

// Disarms the faults of every set in the process.
void ResetTestFaults();

}  // namespace tsn::sys
