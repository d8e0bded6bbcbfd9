#include "core/fs/open/RemovedFiles.h"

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
  }
  wake.notify_one();
}

void RemovedFileCloser::Run() {
  for (;;) {
    sys::File held;
    {
      MutexLock guard(lock);
      ++idle;
      while (waiting.empty() && !stopping) guard.Wait(wake);
      --idle;
      if (waiting.empty()) return;  // stopping, with nothing left
      held = std::move(waiting.front());
      waiting.pop_front();
    }
    held.Close();  // frees the file's blocks
  }
}

}  // namespace tsn
