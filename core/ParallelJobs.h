// Runs a small batch of independent jobs on a few threads: the sealing or opening of several
// chunks at once.
#pragma once

#include <cstddef>
#include <functional>

namespace tsn {

// Calls job(0) .. job(count - 1), each exactly once, on the calling thread and on up to three
// process-wide helper threads, and returns when all have finished. Jobs must not throw. Callers
// on several threads may run batches at the same time; the caller always takes part, so a batch
// finishes even when every helper is busy or none could be started.
void RunParallel(size_t count, const std::function<void(size_t)>& job);

}  // namespace tsn
