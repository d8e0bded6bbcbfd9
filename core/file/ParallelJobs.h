// Runs jobs on a few process-wide helper threads: a small batch of independent jobs awaited
// together (the sealing or opening of several chunks at once), or single jobs handed off for
// the caller to collect later (the background write-back and read-ahead of chunks).
#pragma once

#include <cstddef>
#include <functional>

namespace tsn {

// Calls job(0) .. job(count - 1), each exactly once, on the calling thread and on the
// process-wide helper threads (one fewer than the machine has cores, three to six), and returns when all have finished. Jobs must not throw. Callers
// on several threads may run batches at the same time; the caller always takes part, so a batch
// finishes even when every helper is busy or none could be started.
void RunParallel(size_t count, const std::function<void(size_t)>& job);

// Hands `job` to a helper thread and returns at once; the job reports its own completion.
// Runs it on the calling thread when no helper could be started. Jobs must not throw.
void RunDetached(std::function<void()> job);

}  // namespace tsn
