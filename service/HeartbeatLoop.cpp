#include "service/HeartbeatLoop.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace tsn {
namespace {

// About a century: a grace end beyond it would overflow the clock's arithmetic.
constexpr int64_t kLongestGraceWait = int64_t{100} * 366 * 24 * 3600;
// How long a beat may take however close the grace is to its end: a service that answers at
// once is heard, also when the beat falls on the grace's last second.
constexpr std::chrono::milliseconds kShortestBeatWait{500};

}  // namespace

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

std::optional<BeatStatus> HeartbeatLoop::Beat(const BeatFn& beat, std::string& err,
                                               std::optional<Clock::time_point> graceEnd,
                                               std::thread& pending) {
  // Shared with the beat's thread, which may outlive this call (it is joined by Run).
  struct Call {
    bool done = false;
    BeatStatus status = BeatStatus::Transient;
    std::string err;
  };
  auto call = std::make_shared<Call>();
  try {
    pending = std::thread([this, call, &beat] {
      std::string e;
      const BeatStatus status = beat(e);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        call->status = status;
        call->err = std::move(e);
        call->done = true;
      }
      wake_.notify_all();
    });
  } catch (const std::system_error&) {
    return beat(err);  // no thread to spare: the beat runs here
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const auto finished = [&] { return call->done || stop_; };
  if (graceEnd) {
    // The grace is measured on Now(); the wait for it on the steady clock.
    const Clock::duration left = *graceEnd - Now();
    wake_.wait_for(lock, std::max<Clock::duration>(left, kShortestBeatWait), finished);
  } else {
    wake_.wait(lock, finished);
  }
  if (!call->done) return std::nullopt;
  lock.unlock();
  pending.join();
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
  std::thread pending;  // a beat still out when the loop ends
  const auto joinPending = [&pending] {
    if (pending.joinable()) pending.join();
  };
  for (;;) {
    if (Stopped() || Wait(intervalSeconds)) return joinPending();
    std::string err;
    std::optional<Clock::time_point> graceEnd;
    // A grace too long for the clock is never waited out during a beat.
    if (inGrace && graceSeconds <= kLongestGraceWait) {
      graceEnd = graceStart + std::chrono::seconds(graceSeconds);
    }
    const std::optional<BeatStatus> answered = Beat(beat, err, graceEnd, pending);
    if (!answered) {
      if (Stopped()) return joinPending();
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
  joinPending();
}

}  // namespace tsn
