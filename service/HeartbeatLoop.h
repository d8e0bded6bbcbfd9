// The heartbeat thread's loop: one beat per interval, an offline grace while the service cannot
// be reached, and the expiry that takes the drive down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/MountSession.h"

namespace tsn {

class HeartbeatLoop {
 public:
  using Clock = std::chrono::steady_clock;

  HeartbeatLoop();

  // Beats every `intervalSeconds` until Stop. Unreachable beats start a grace of
  // `graceSeconds` (events 2 and 3); once it is used up (or at the first unreachable beat when
  // it is 0 or less) event 5 is sent, `expire` is called and the loop ends. While a grace runs,
  // the wait before the next beat ends with the grace, and the beat made then decides: the
  // drive goes when the grace ends, not up to an interval later. Events 4, 6 and 7 report
  // reconnection, conflicts and refusals; the beats go on after them. `notify` may be empty.
  // Each beat runs on a thread of its own, with its own copy of `beat`: a beat that does not come
  // back holds back neither the end of a grace nor Stop. The loop then returns without it, and
  // the beat's thread ends by itself when its request does (every request to the service has a
  // deadline); what the beat uses must therefore be its own (held by the copy), not borrowed.
  void Run(const BeatFn& beat, int64_t graceSeconds, int64_t intervalSeconds,
           const MountNotifyFn& notify, const std::function<void()>& expire);

  // From any thread: ends Run; a wait in progress, for the interval or for a beat, returns at
  // once.
  void Stop();
  bool Stopped() const;

  // Replaceable for tests: the clock that measures the grace, and the wait between beats
  // (returns true when the loop is to end). By default the steady clock and a wait that Stop
  // interrupts.
  std::function<Clock::time_point()> now;
  std::function<bool(Clock::duration)> wait;

  // Shared with the threads of the beats, which may outlive the loop.
  struct Sync {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };

 private:
  bool Wait(Clock::duration length);
  Clock::time_point Now() const;
  // Runs `beat`; with a grace under way (`graceEnd` set) it waits at most until the grace ends.
  // Nothing when the grace ended first or Stop came: the beat is then left to finish on its own.
  std::optional<BeatStatus> Beat(const BeatFn& beat, std::string& err,
                                 std::optional<Clock::time_point> graceEnd);

  std::shared_ptr<Sync> sync_;
};

}  // namespace tsn
