#include "service/HeartbeatLoop.h"

#include <algorithm>

namespace tsn {

void HeartbeatLoop::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool HeartbeatLoop::Stopped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stop_;
}

HeartbeatLoop::Clock::time_point HeartbeatLoop::Now() const { return now ? now() : Clock::now(); }

bool HeartbeatLoop::Wait(int64_t seconds) {
  if (wait) return wait(seconds);
  std::unique_lock<std::mutex> lock(mutex_);
  // In pieces of at most an hour, so that no deadline overflows the clock.
  for (int64_t left = seconds; left > 0 && !stop_;) {
    const int64_t piece = std::min<int64_t>(left, 3600);
    if (wake_.wait_for(lock, std::chrono::seconds(piece), [this] { return stop_; })) break;
    left -= piece;
  }
  return stop_;
}

void HeartbeatLoop::Run(const BeatFn& beat, int64_t graceSeconds, int64_t intervalSeconds,
                        const MountNotifyFn& notify, const std::function<void()>& expire) {
  const auto send = [&](MountEvent event, const std::string& text, int64_t number) {
    if (notify) notify(event, text, static_cast<long long>(number));
  };
  bool inGrace = false;
  Clock::time_point graceStart{};
  for (;;) {
    if (Stopped() || Wait(intervalSeconds)) return;
    std::string err;
    const BeatStatus outcome = beat(err);
    if (outcome == BeatStatus::Transient) {
      if (!inGrace) {
        if (graceSeconds <= 0) break;
        send(MountEvent::OfflineGraceStarted, err, graceSeconds);
        graceStart = Now();
        inGrace = true;
        continue;
      }
      const int64_t elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(Now() - graceStart).count();
      // graceSeconds is positive here and elapsed is not negative: no overflow.
      const int64_t remaining = graceSeconds - std::max<int64_t>(elapsed, 0);
      if (remaining <= 0) break;
      send(MountEvent::OfflineGraceTick, err, remaining);
      continue;
    }
    if (inGrace) {
      send(MountEvent::Reconnected, std::string(), 0);
      inGrace = false;
    }
    if (outcome == BeatStatus::Conflict) send(MountEvent::HeartbeatConflict, err, 0);
    if (outcome == BeatStatus::Rejected) send(MountEvent::HeartbeatFailed, err, 0);
  }
  send(MountEvent::GraceExpired, std::string(), graceSeconds);
  if (expire) expire();
}

}  // namespace tsn
