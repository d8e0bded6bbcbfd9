// Deleted files whose blocks are let go off the deleting thread. Where a deleted file keeps its
// blocks until its last handle closes (sys::RemoveFileHeld), that close frees them, and on a disk
// that discards what is freed it waits for the drive: an rm -rf would wait once per file. The
// handles are closed here on kThreads threads of our own instead (a drive takes several discards
// at once); when kMostHeld wait already, the caller closes its own: few descriptors are held.
#pragma once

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
  size_t idle TSN_GUARDED_BY(lock) = 0;  // threads waiting for a handle
  bool stopping TSN_GUARDED_BY(lock) = false;
  std::vector<std::thread> threads TSN_GUARDED_BY(lock);
};

}  // namespace tsn
