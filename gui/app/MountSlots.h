// The two mount-session slots and their lock, shared by the controller, the mount job and the
// mount thread. A session leaves a slot under the lock and is destroyed after it is released:
// its destruction may wait for the network and for its heartbeat thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "service/MountSession.h"

namespace tsn {

// Shared with the mount job, so that a job still preparing a session at quit finds the slots
// alive when it returns.
struct MountSlots {
  std::mutex mutex;  // lock order: this, then whatever the session takes inside
  std::unique_ptr<MountSession> active;   // run by the mount thread
  std::unique_ptr<MountSession> pending;  // prepared by the mount job, not yet promoted
  bool closed = false;  // the controller is gone: a session prepared now is not kept
  // Mount jobs from the start of their preparation until the session they did not keep is
  // gone (a zero-knowledge preparation waits in the password prompt meanwhile).
  int preparing = 0;
  // While a mount job waits for the service's answer to its mount request (and until its
  // preparation returns): sends the release of the session it asked for, bounded to a few
  // seconds; true when the service says it released it. Empty otherwise: from then on the
  // session releases itself.
  std::function<bool()> releaseAsked;
  // A quit's releases of that session are being sent (MountRunner::ReleaseAskedSession).
  bool releasing = false;

  // The session of `slot`, which is left empty; taken under the lock, to be destroyed by the
  // caller once the lock is released.
  std::unique_ptr<MountSession> Take(std::unique_ptr<MountSession>& slot) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(slot);
  }
  bool Closed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }
  bool Preparing() {
    std::lock_guard<std::mutex> lock(mutex);
    return preparing > 0;
  }
  bool Releasing() {
    std::lock_guard<std::mutex> lock(mutex);
    return releasing;
  }
};

}  // namespace tsn
