// How the console stops a mount at Ctrl+C (or Ctrl+\, SIGTERM, SIGHUP): the first press takes
// the drive out of the folder tree and lets the files open on it be closed, for at most
// kMountStopWait; a second press, or the end of that wait, ends the drive at once and says
// that the reads and writes still going on were cut off. Closing the console window (or a
// logoff or shutdown) ends the drive at once, as the process has only seconds left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
  // The console is closing (or the session ending), and the process with it within seconds: the
  // drive ends at once, the files open on it written back, without waiting for them to close.
  void Ending();

  // Run has returned: no later press does anything, and the wait ends.
  void Ended();

  // True when the drive was ended before the files open on it were closed.
  bool Forced() const;

 private:
  void WaitThenForce();
  void Force(const char* line);

  MountSession& session_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int presses_ = 0;
  bool waiting_ = false;  // the first press started a stop that waits for open files
  bool ended_ = false;
  bool forced_ = false;
  std::thread waiter_;
};

}  // namespace tsn
