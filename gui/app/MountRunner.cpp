#include "gui/app/MountRunner.h"

#include <utility>

#include "gui/app/ThreadStart.h"

namespace tsn {
namespace {

// Between two releases of a session whose mount request is still out.
constexpr std::chrono::milliseconds kAskedReleasePause{1000};

}  // namespace

MountRunner::MountRunner(EndedFn ended) : ended_(std::move(ended)) {}

MountRunner::~MountRunner() {
  StopAndJoin();
  Close();
}

void MountRunner::Close() {
  std::unique_ptr<MountSession> left;
  {
    std::lock_guard<std::mutex> lock(slots_->mutex);
    slots_->closed = true;
    left = std::move(slots_->pending);
  }
  disposer_.Dispose(std::move(left));
}

bool MountRunner::Promote() {
  if (mark_.Live()) {
    DropPending();
    return false;
  }
  // The mark is clear: the previous thread has let go of its session and only has to return.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(slots_->mutex);
    if (!slots_->pending) return false;
    slots_->active = std::move(slots_->pending);  // the thread left the active slot empty
  }
  mark_.Started();
  if (!StartThread(thread_, [this] { ThreadMain(); })) {
    // Mounting stays usable: the session goes, and the next mount can start.
    mark_.Ended();
    disposer_.Dispose(slots_->Take(slots_->active));
    return false;
  }
  return true;
}

bool MountRunner::ReleaseAskedSession(std::chrono::steady_clock::time_point until) {
  {
    std::lock_guard<std::mutex> lock(slots_->mutex);
    if (!slots_->releaseAsked || slots_->releasing) return false;
    slots_->releasing = true;
  }
  // The thread keeps the slots; it may outlive the runner (each release is bounded by itself).
  std::thread sender;
  const bool started = StartThread(sender, [slots = slots_, until] {
    for (;;) {
      std::function<bool()> release;
      {
        std::lock_guard<std::mutex> lock(slots->mutex);
        release = slots->releaseAsked;
      }
      if (!release || release()) break;
      if (std::chrono::steady_clock::now() + kAskedReleasePause >= until) break;
      std::this_thread::sleep_for(kAskedReleasePause);
    }
    std::lock_guard<std::mutex> lock(slots->mutex);
    slots->releasing = false;
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(slots_->mutex);
    slots_->releasing = false;
    return false;
  }
  sender.detach();
  return true;
}

void MountRunner::DropPending() { disposer_.Dispose(slots_->Take(slots_->pending)); }

void MountRunner::RequestStop() {
  std::lock_guard<std::mutex> lock(slots_->mutex);
  if (slots_->active) slots_->active->RequestStop();
}

void MountRunner::StopAndJoin() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

std::u16string MountRunner::MountPointNow() const {
  std::lock_guard<std::mutex> lock(slots_->mutex);
  // A pending session is never the session whose mounting is being reported.
  return slots_->active ? slots_->active->ActualMountPoint() : std::u16string();
}

void MountRunner::ThreadMain() {
  MountSession* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(slots_->mutex);
    session = slots_->active.get();
  }
  if (session != nullptr) session->Run();
  // Promote joins this thread before it fills the slot again: this is the session run above.
  // Destroyed outside the lock, while the mark still says the thread is live.
  slots_->Take(slots_->active).reset();
  mark_.Ended();
  if (ended_) ended_();
}

}  // namespace tsn
