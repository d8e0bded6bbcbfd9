// Points where a read of a vault file has let go of the file's mutex, and the start of a chunk
// read on a helper: a test sets a hook that holds the thread there, so that it can close the
// file, or open another one, at that very point. Without a hook each point costs one load.
#pragma once

#include <atomic>

namespace tsn {

enum class ReadPause : int {
  kWholeChunkRead,  // a chunk read straight into the caller's buffer, the read done
  kPostedJobs,      // jobs handed to the helpers, before the mutex is taken again
  kReadHere,        // a chunk read on the reading thread, the read done
  kReadAheadWait,   // about to wait for a chunk read ahead
  kCopyOut,         // a large copy out of a cached chunk, the copy done and the chunk let go
  kHelperRead,      // a helper about to read a chunk ahead (not a point of the reading thread)
  kCount,
};

using ReadPauseHook = void (*)(ReadPause);

// Empty unless a test set it; the test empties it again before what the hook uses goes.
inline std::atomic<ReadPauseHook> readPauseHook{nullptr};

inline void SetReadPauseHook(ReadPauseHook hook) { readPauseHook.store(hook); }

inline void ReadPauseHit(ReadPause point) {
  if (const ReadPauseHook hook = readPauseHook.load(std::memory_order_acquire)) hook(point);
}

}  // namespace tsn
