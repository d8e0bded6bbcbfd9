/*
 * Keeps a process-wide list of fault sets so that ResetTestFaults can reset every set still alive.
 * A set joins the list in its constructor and leaves it in its destructor, both under the list's
 * mutex.
 */
#include "platform/TestSeam.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tsn::sys {
namespace {

struct FaultSets {
  std::mutex lock;
  std::vector<TestFaultSet*> sets;
};

// Never destroyed, so that sets that outlive it at exit can still leave.
FaultSets& Registered() {
  static FaultSets* const registered = new FaultSets;
  return *registered;
}

}  // namespace

bool FaultCountdown::Hit() {
  int64_t left = remaining_.load();
  // The count is decremented only while it is positive. A failed exchange reloads left, and the
  // loop tries again.
  while (left > 0 && !remaining_.compare_exchange_weak(left, left - 1)) {
  }
  // Exactly one caller gets true: the one whose decrement took the count from 1 to 0. With a count
  // of 3 the calls give false, false, true, and false after that.
  return left == 1;
}

TestFaultSet::TestFaultSet() {
  FaultSets& all = Registered();
  std::lock_guard<std::mutex> guard(all.lock);
  all.sets.push_back(this);
}

TestFaultSet::~TestFaultSet() {
  FaultSets& all = Registered();
  std::lock_guard<std::mutex> guard(all.lock);
  all.sets.erase(std::remove(all.sets.begin(), all.sets.end(), this), all.sets.end());
}

void ResetTestFaults() {
  FaultSets& all = Registered();
  std::lock_guard<std::mutex> guard(all.lock);
  for (TestFaultSet* set : all.sets) set->Reset();
}

}  // namespace tsn::sys
