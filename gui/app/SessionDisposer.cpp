#include "gui/app/SessionDisposer.h"

#include <utility>

#include "gui/app/ThreadStart.h"

namespace tsn {

SessionDisposer::~SessionDisposer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SessionDisposer::Dispose(std::unique_ptr<MountSession> session) {
  if (!session) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a thread the caller waits, which is still better than a session never released.
    if (!thread_.joinable()) StartThread(thread_, [this] { ThreadMain(); });
    if (thread_.joinable()) {
      waiting_.push_back(std::move(session));
    }
  }
  wake_.notify_one();
  session.reset();  // only when no thread could take it, and outside the lock
}

void SessionDisposer::ThreadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping with nothing left
    std::unique_ptr<MountSession> next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    next.reset();
    lock.lock();
  }
}

}  // namespace tsn
