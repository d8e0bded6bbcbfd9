// The mount thread and the hand-over of a prepared session to it: a prepared session becomes
// the active one only after the previous mount thread has been joined, and the thread frees the
// session it ran before it reports the end. No session is destroyed under the slots' lock, and
// none on the caller's thread (the UI thread): a dropped one goes to a thread of its own.
// No windows.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gui/app/ControllerGates.h"
#include "gui/app/MountSlots.h"
#include "gui/app/SessionDisposer.h"

namespace tsn {

class MountRunner {
 public:
  // Called on the mount thread once its session is gone (the controller posts its
  // mount-ended message from it).
  using EndedFn = std::function<void()>;

  explicit MountRunner(EndedFn ended);
  // Stops the active session and joins the thread, closes the slots (a job still preparing a
  // session frees it itself) and frees a pending session; returns once it is gone.
  ~MountRunner();
  MountRunner(const MountRunner&) = delete;
  MountRunner& operator=(const MountRunner&) = delete;

  const std::shared_ptr<MountSlots>& Slots() const { return slots_; }
  // The mount thread still runs a session (joining it would wait for its drive).
  bool ThreadLive() const { return mark_.Live(); }
  MountThreadMark& Mark() { return mark_; }

  // Joins the previous mount thread, moves the pending session into the active slot and starts
  // a mount thread running it. False, with nothing started, when no session is pending, when
  // the previous thread still runs or when no thread can be started (then the pending session
  // is dropped: the caller must not promote while ThreadLive()).
  bool Promote();
  // Frees the pending session on the disposer's thread; returns at once.
  void DropPending();
  // Asks the active session (if any) to stop; returns at once. A pending session is left alone.
  void RequestStop();
  // RequestStop, then waits for the mount thread.
  void StopAndJoin();
  // Closes the slots (a job still preparing a session then frees it itself, and asks for no
  // password) and frees a pending session; returns at once.
  void Close();
  // For a quit or a session end, once the slots are closed, while a mount job's request is
  // still out: the session it asked for is released by the identifier the job chose, on a
  // thread of its own, and again after a pause each time the service does not say that it
  // released it (it may open the session only when it answers), until it says so, the request
  // is answered (the job then frees what the answer opened) or `until` has come. Returns at
  // once; false when no request is out.
  bool ReleaseAskedSession(std::chrono::steady_clock::time_point until);
  // A mount job is preparing a session or freeing one it did not keep.
  bool Preparing() const { return slots_->Preparing(); }
  // The releases above are still being sent.
  bool Releasing() const { return slots_->Releasing(); }
  // The drive of the active session; empty when none is active.
  std::u16string MountPointNow() const;

 private:
  void ThreadMain();

  EndedFn ended_;
  SessionDisposer disposer_;  // destroyed after the slots are closed and the thread is joined
  std::shared_ptr<MountSlots> slots_ = std::make_shared<MountSlots>();
  MountThreadMark mark_;
  std::thread thread_;
};

}  // namespace tsn
