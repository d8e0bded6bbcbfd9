// The heartbeat thread's loop: one beat per interval, an offline grace while the service cannot
// be reached, and the expiry that takes the drive down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/MountSession.h"

namespace tsn {

class HeartbeatLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Beats every `intervalSeconds` until Stop. Unreachable beats start a grace of
  // `graceSeconds` (events 2 and 3); once it is used up (or at the first unreachable beat when
  // it is 0 or less) event 5 is sent, `expire` is called and the loop ends. Events 4, 6 and 7
  // report reconnection, conflicts and refusals; the beats go on after them. `notify` may be
  // empty. Each beat runs on a thread of its own, so that a beat that does not come back cannot
  // hold back the end of a grace under way: the grace expires on time, and the loop returns
  // once that beat has come back (every request to the service has a deadline).
  void Run(const BeatFn& beat, int64_t graceSeconds, int64_t intervalSeconds,
           const MountNotifyFn& notify, const std::function<void()>& expire);

  // From any thread: ends Run; a wait in progress returns at once.
  void Stop();
  bool Stopped() const;

  // Replaceable for tests: the clock that measures the grace, and the wait between beats
  // (returns true when the loop is to end). By default the steady clock and a wait that Stop
  // interrupts.
  std::function<Clock::time_point()> now;
  std::function<bool(int64_t seconds)> wait;

 private:
  bool Wait(int64_t seconds);
  Clock::time_point Now() const;
  // Runs `beat`; with a grace under way (`graceEnd` set) it waits at most until the grace ends.
  // Nothing when the grace ended first or Stop came; the beat is then still out, and `pending`
  // holds its thread, to be joined.
  std::optional<BeatStatus> Beat(const BeatFn& beat, std::string& err,
                                 std::optional<Clock::time_point> graceEnd, std::thread& pending);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace tsn
