// The two mount-session slots and their lock, shared by the controller, the mount job and the
// mount thread.
#pragma once

#include <memory>
#include <mutex>

#include "service/MountSession.h"

namespace tsn {

// Shared with the mount job, so that a job still preparing a session at quit keeps it (and the
// slots) alive until it returns: the pending session is freed by the last owner of the slots,
// never under a running job's feet.
struct MountSlots {
  ~MountSlots() {
    std::lock_guard<std::mutex> lock(mutex);
    pending.reset();
    active.reset();
  }
  std::mutex mutex;  // lock order: this, then whatever the session takes inside
  std::unique_ptr<MountSession> active;   // run by the mount thread
  std::unique_ptr<MountSession> pending;  // prepared by the mount job
};

}  // namespace tsn
