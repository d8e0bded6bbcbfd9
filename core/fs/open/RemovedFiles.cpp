#include "core/fs/open/RemovedFiles.h"

#include <algorithm>
#include <utility>

namespace tsn {

RemovedFileCloser::~RemovedFileCloser() {
  std::vector<std::thread> running;
  {
    MutexLock guard(lock);
    stopping = true;
    running.swap(threads);
  }
  wake.notify_all();
  for (std::thread& thread : running) thread.join();
}

void RemovedFileCloser::Add(sys::File held) {
  if (!held.IsOpen()) return;
  {
    MutexLock guard(lock);
    if (stopping || waiting.size() >= kMostHeld) return;  // `held` closes here
    try {
      if (idle == 0 && threads.size() < kThreads) threads.emplace_back([this] { Run(); });
    } catch (...) {
      // The threads there are take it; with none, it closes here.
      if (threads.empty()) return;
    }
    try {
      waiting.push_back(std::move(held));
    } catch (...) {
      return;  // no room: `held`, untouched, closes here
    }
    // A busy thread comes back for it, and one that looks again by itself takes it within
    // kPoll: only a burst wakes one at once.
    if (idle == 0 || (looking > 0 && waiting.size() < kBurst)) return;
  }
  wake.notify_one();
}

void RemovedFileCloser::Run() {
  for (;;) {
    sys::File held;
    {
      MutexLock guard(lock);
      ++idle;
      const auto lingerEnd = std::chrono::steady_clock::now() + kLinger;
      while (waiting.empty() && !stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= lingerEnd) {
          guard.Wait(wake);
          continue;
        }
        ++looking;
        guard.WaitUntil(wake, std::min(now + kPoll, lingerEnd));
        --looking;
      }
      --idle;
      if (waiting.empty()) return;  // stopping, with nothing left
      held = std::move(waiting.front());
      waiting.pop_front();
    }
    held.Close();  // frees the file's blocks
  }
}

}  // namespace tsn
