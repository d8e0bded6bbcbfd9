#include "service/HeartbeatLoop.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace tsn {
namespace {

// About a century: a grace end or a wait beyond it would overflow the clock's arithmetic.
constexpr int64_t kLongestWait = int64_t{100} * 366 * 24 * 3600;
// How long a beat may take however close the grace is to its end: a service that answers at
// once is heard, also when the beat falls on the grace's last moment.
constexpr std::chrono::milliseconds kShortestBeatWait{500};

HeartbeatLoop::Clock::duration Seconds(int64_t seconds) {
  return std::chrono::seconds(std::clamp<int64_t>(seconds, 0, kLongestWait));
}

}  // namespace

HeartbeatLoop::HeartbeatLoop() : sync_(std::make_shared<Sync>()) {}

void HeartbeatLoop::Stop() {
  {
    std::lock_guard<std::mutex> guard(sync_->mutex);
    sync_->stop = true;
  }
  sync_->wake.notify_all();
}

bool HeartbeatLoop::Stopped() const {
  std::lock_guard<std::mutex> guard(sync_->mutex);
  return sync_->stop;
}

HeartbeatLoop::Clock::time_point HeartbeatLoop::Now() const { return now ? now() : Clock::now(); }

bool HeartbeatLoop::Wait(Clock::duration length) {
  if (wait) return wait(length);
  Sync& sync = *sync_;
  std::unique_lock<std::mutex> lock(sync.mutex);
  // In pieces of at most an hour, so that no deadline overflows the clock.
  for (Clock::duration left = length; left > Clock::duration::zero() && !sync.stop;) {
    const Clock::duration piece = std::min<Clock::duration>(left, std::chrono::hours(1));
    if (sync.wake.wait_for(lock, piece, [&sync] { return sync.stop; })) break;
    left -= piece;
  }
  return sync.stop;
}

std::optional<BeatStatus> HeartbeatLoop::Beat(const BeatFn& beat, std::string& err,
                                               std::optional<Clock::time_point> graceEnd) {
  // Shared with the beat's thread, which may outlive this call and the loop.
  struct Call {
    bool done = false;
    BeatStatus status = BeatStatus::Transient;
    std::string err;
  };
  auto call = std::make_shared<Call>();
  std::shared_ptr<Sync> sync = sync_;
  try {
    std::thread([sync, call, beat] {
      std::string e;
      const BeatStatus status = beat(e);
      {
        std::lock_guard<std::mutex> guard(sync->mutex);
        call->status = status;
        call->err = std::move(e);
        call->done = true;
      }
      sync->wake.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return beat(err);  // no thread to spare: the beat runs here
  }
  std::unique_lock<std::mutex> lock(sync->mutex);
  const auto finished = [&] { return call->done || sync->stop; };
  if (graceEnd) {
    // The grace is measured on Now(); the wait for it on the steady clock.
    const Clock::duration left = *graceEnd - Now();
    sync->wake.wait_for(lock, std::max<Clock::duration>(left, kShortestBeatWait), finished);
  } else {
    sync->wake.wait(lock, finished);
  }
  if (!call->done) return std::nullopt;
  err = std::move(call->err);
  return call->status;
}

void HeartbeatLoop::Run(const BeatFn& beat, int64_t graceSeconds, int64_t intervalSeconds,
                        const MountNotifyFn& notify, const std::function<void()>& expire) {
  const auto send = [&](MountEvent event, const std::string& text, int64_t number) {
    if (notify) notify(event, text, static_cast<long long>(number));
  };
  bool inGrace = false;
  Clock::time_point graceStart{};
  for (;;) {
    std::optional<Clock::time_point> graceEnd;
    // A grace too long for the clock is never waited out.
    if (inGrace && graceSeconds <= kLongestWait) {
      graceEnd = graceStart + std::chrono::seconds(graceSeconds);
    }
    Clock::duration pause = Seconds(intervalSeconds);
    if (graceEnd) pause = std::clamp<Clock::duration>(*graceEnd - Now(), Clock::duration::zero(), pause);
    if (Stopped() || Wait(pause)) return;
    std::string err;
    const std::optional<BeatStatus> answered = Beat(beat, err, graceEnd);
    if (!answered) {
      if (Stopped()) return;
      break;  // the grace ended while the beat was out
    }
    const BeatStatus outcome = *answered;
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
