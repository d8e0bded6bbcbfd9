// A point before each step on disk of a create, of a rename between short and long names or of
// the removal of a long name, where a test can look at the backing folder as a crash at that
// step would leave it. Empty unless a test sets it; the steps run the same either way.
#pragma once

#include <atomic>

namespace tsn {

// Called with the step's name, before the step.
using StepSeamFn = void (*)(const char* step);

std::atomic<StepSeamFn>& StepSeam();

inline void StepSeamHit(const char* step) {
  if (const StepSeamFn seam = StepSeam().load(std::memory_order_acquire)) seam(step);
}

}  // namespace tsn
