#include "gui/app/MountRunner.h"

#include <utility>

namespace tsn {

MountRunner::MountRunner(EndedFn ended) : ended_(std::move(ended)) {}

MountRunner::~MountRunner() {
  StopAndJoin();
  std::lock_guard<std::mutex> lock(slots_->mutex);
  slots_->active.reset();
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
    slots_->active = std::move(slots_->pending);
    if (!slots_->active) return false;
  }
  mark_.Started();
  thread_ = std::thread([this] { ThreadMain(); });
  return true;
}

void MountRunner::DropPending() {
  std::lock_guard<std::mutex> lock(slots_->mutex);
  slots_->pending.reset();
}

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
  // A pending session may be in the middle of its preparation, which writes its drive without
  // a lock; and it is never the session whose mounting is being reported.
  return slots_->active ? slots_->active->ActualMountPoint() : std::u16string();
}

void MountRunner::ThreadMain() {
  MountSession* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(slots_->mutex);
    session = slots_->active.get();
  }
  if (session != nullptr) session->Run();
  {
    // Promote joins this thread before it fills the slot again: this is the session run above.
    std::lock_guard<std::mutex> lock(slots_->mutex);
    slots_->active.reset();
  }
  mark_.Ended();
  if (ended_) ended_();
}

}  // namespace tsn
