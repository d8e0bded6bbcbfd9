// Deleted files whose blocks are let go off the deleting thread. Where a deleted file keeps its
// blocks until its last handle closes (sys::RemoveFileHeld), that close frees them, and on a disk
// that discards what is freed it waits for the drive: an rm -rf would wait once per file. The
// handles are closed here on kThreads threads of our own instead (a drive takes several discards
// at once); when kMostHeld wait already, the caller closes its own: few descriptors are held.
//
// Waking a thread costs about as much as the close it would do, so a removal wakes none while a
// thread that has just closed something still looks at the queue again by itself (every kPoll,
// for kLinger after its last close); then a burst of removals, an rm -rf, wakes a thread once,
// not once per file. kBurst handles waiting call in another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/ThreadSafety.h"

namespace tsn {

class RemovedFileCloser {
 public:
  static constexpr size_t kMostHeld = 64;
  static constexpr size_t kThreads = 4;
  static constexpr size_t kBurst = 16;
  static constexpr std::chrono::milliseconds kPoll{1};
  static constexpr std::chrono::milliseconds kLinger{20};

  RemovedFileCloser() = default;
  // Closes what still waits, then stops the thread.
  ~RemovedFileCloser();
  RemovedFileCloser(const RemovedFileCloser&) = delete;
  RemovedFileCloser& operator=(const RemovedFileCloser&) = delete;

  // Takes the handle of a deleted file (a closed one is ignored). A thread starts while fewer
  // than kThreads are there and none is idle; should none run, or kMostHeld wait already, the
  // handle is closed here and now.
  void Add(sys::File held);

 private:
  void Run();

  Mutex lock;
  std::condition_variable wake;
  std::deque<sys::File> waiting TSN_GUARDED_BY(lock);
  size_t idle TSN_GUARDED_BY(lock) = 0;     // threads waiting for a handle
  size_t looking TSN_GUARDED_BY(lock) = 0;  // of those, threads that look again by themselves
  bool stopping TSN_GUARDED_BY(lock) = false;
  std::vector<std::thread> threads TSN_GUARDED_BY(lock);
};

}  // namespace tsn
