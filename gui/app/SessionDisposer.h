// Destroys mount sessions on a thread of its own, one after another. A session's destruction
// tells the service that its session is over (a network call) and joins its heartbeat thread:
// neither may hold up the UI thread or happen under the session slots' lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "service/MountSession.h"

namespace tsn {

class SessionDisposer {
 public:
  SessionDisposer() = default;
  // Waits until every session handed over is gone.
  ~SessionDisposer();
  SessionDisposer(const SessionDisposer&) = delete;
  SessionDisposer& operator=(const SessionDisposer&) = delete;

  // Takes the session over and returns at once (an empty pointer: nothing happens). When no
  // thread can be started the session is destroyed here, on the caller's thread.
  void Dispose(std::unique_ptr<MountSession> session);

 private:
  void ThreadMain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<MountSession>> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // started with the first session
};

}  // namespace tsn
