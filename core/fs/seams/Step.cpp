/*
 * Holds the one process-wide step hook, empty until a test stores one.
 */
#include "core/fs/seams/Step.h"

namespace tsn {

std::atomic<StepSeamFn>& StepSeam() {
  static std::atomic<StepSeamFn> seam{nullptr};
  return seam;
}

}  // namespace tsn
