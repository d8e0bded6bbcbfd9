// How the console stops a mount at Ctrl+C (or Ctrl+\, SIGTERM, a closed terminal): the first
// press takes the drive out of the folder tree and lets the programs still using it (a file open
// on it, a working folder in it) let go, for at most kMountStopWait; a second press, or the end
// of that wait, ends the drive at once, and the files open at that moment tell what was cut off.
// A hang-up is a first press only: however many arrive, they never end the drive at once. Each
// stop is asked before it is told, so a console that has gone (a pipe whose reader ended with the
// same Ctrl+C) cannot keep it from happening.
// Closing the console window (or a logoff or shutdown) ends the drive at once, as the process
// has only seconds left. Once the drive is gone only the release of the service session is
// left, and a press ends the wait for the service's answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/fs/VaultFileSystem.h"

namespace tsn {

class MountSession;

inline constexpr std::chrono::seconds kMountStopWait{10};

class MountStop {
 public:
  explicit MountStop(MountSession& session) : session_(session) {}
  ~MountStop();  // Ended()
  MountStop(const MountStop&) = delete;
  MountStop& operator=(const MountStop&) = delete;

  // One press, on the interrupt watch's thread.
  void Press();
  // The terminal hung up: the first press when no stop was asked yet, else nothing.
  void HangUp();
  // The console is closing (or the session ending), and the process with it within seconds: the
  // drive ends at once, the files open on it written back, without waiting for them to close.
  void Ending();

  // The drive is gone (the session releases its service session now): the wait ends, and a
  // press no longer ends the drive but the wait for the service.
  void DriveGone();
  // Run has returned: no later press does anything, and the wait ends.
  void Ended();

  // True when the drive was ended while programs still used it.
  bool Forced() const;
  // What the forced end cut off: the files open at that moment; nothing when the drive was not
  // forced or they could not be counted.
  std::optional<OpenFileCount> CutOff() const;

 private:
  void WaitThenForce();
  void Force(const char* line);

  MountSession& session_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int presses_ = 0;
  bool waiting_ = false;  // the first press started a stop that waits for open files
  bool gone_ = false;
  bool releaseLeft_ = false;  // a press gave up the wait for the service
  bool ended_ = false;
  bool forced_ = false;
  std::optional<OpenFileCount> cutOff_;
  std::thread waiter_;
};

}  // namespace tsn
