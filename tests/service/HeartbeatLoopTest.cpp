// The heartbeat loop with a scripted beat and a clock that moves only when the loop waits.
#include "service/HeartbeatLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <limits>
#include <thread>
#include <tuple>

namespace tsn {
namespace {

using Event = std::tuple<MountEvent, std::string, long long>;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr BeatStatus kOk = BeatStatus::Ok;
constexpr BeatStatus kDown = BeatStatus::Transient;
constexpr BeatStatus kConflict = BeatStatus::Conflict;
constexpr BeatStatus kRefused = BeatStatus::Rejected;

// Runs the loop over a script of beat outcomes; the wait after the last one ends the loop.
struct ScriptedRun {
  ScriptedRun(std::deque<BeatStatus> script, int64_t grace, int64_t interval) {
    loop.now = [this] { return fakeNow; };
    loop.wait = [this, &script](int64_t seconds) {
      waits.push_back(seconds);
      fakeNow += std::chrono::seconds(seconds);
      return script.empty();
    };
    const BeatFn beat = [this, &script](std::string& err) {
      ++beats;
      const BeatStatus next = script.front();
      script.pop_front();
      err = next == kOk ? "" : "beat " + std::to_string(beats);
      return next;
    };
    loop.Run(beat, grace, interval,
             [this](MountEvent e, const std::string& text, long long n) {
               events.emplace_back(e, text, n);
             },
             [this] { ++expiries; });
  }

  HeartbeatLoop loop;
  HeartbeatLoop::Clock::time_point fakeNow{};
  std::vector<int64_t> waits;
  std::vector<Event> events;
  int beats = 0;
  int expiries = 0;
};

TEST(HeartbeatLoop, GraceRunsOutAfterUnreachableBeats) {
  const ScriptedRun run({kDown, kDown, kDown, kDown}, 2, 1);
  EXPECT_THAT(run.events, ElementsAre(Event{MountEvent::OfflineGraceStarted, "beat 1", 2},
                                      Event{MountEvent::OfflineGraceTick, "beat 2", 1},
                                      Event{MountEvent::GraceExpired, "", 2}));
  EXPECT_EQ(run.expiries, 1) << "the file system is stopped";
  EXPECT_EQ(run.beats, 3) << "no beat after the expiry";
  EXPECT_THAT(run.waits, ElementsAre(1, 1, 1)) << "one interval before each beat";
}

TEST(HeartbeatLoop, OutcomesAndTheirEvents) {
  const struct {
    const char* what;
    std::deque<BeatStatus> script;
    int64_t grace;
    std::vector<Event> events;
    int expiries;
  } cases[] = {
      {"all well", {kOk, kOk}, 10, {}, 0},
      {"back before the grace ends",
       {kDown, kOk},
       60,
       {{MountEvent::OfflineGraceStarted, "beat 1", 60}, {MountEvent::Reconnected, "", 0}},
       0},
      {"conflict", {kConflict}, 60, {{MountEvent::HeartbeatConflict, "beat 1", 0}}, 0},
      {"refusals do not stop the beats",
       {kRefused, kOk, kRefused},
       60,
       {{MountEvent::HeartbeatFailed, "beat 1", 0}, {MountEvent::HeartbeatFailed, "beat 3", 0}},
       0},
      {"reconnected by a conflict",
       {kDown, kConflict},
       60,
       {{MountEvent::OfflineGraceStarted, "beat 1", 60},
        {MountEvent::Reconnected, "", 0},
        {MountEvent::HeartbeatConflict, "beat 2", 0}},
       0},
      {"a later outage gets a new full grace",
       {kDown, kDown, kOk, kDown, kDown},
       100,
       {{MountEvent::OfflineGraceStarted, "beat 1", 100},
        {MountEvent::OfflineGraceTick, "beat 2", 40},
        {MountEvent::Reconnected, "", 0},
        {MountEvent::OfflineGraceStarted, "beat 4", 100},
        {MountEvent::OfflineGraceTick, "beat 5", 40}},
       0},
      {"no grace", {kDown}, 0, {{MountEvent::GraceExpired, "", 0}}, 1},
      {"negative grace", {kOk, kDown}, -5, {{MountEvent::GraceExpired, "", -5}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptedRun run(c.script, c.grace, 60);
    EXPECT_THAT(run.events, ElementsAreArray(c.events));
    EXPECT_EQ(run.expiries, c.expiries);
  }
}

TEST(HeartbeatLoop, StopBeforeTheFirstBeat) {
  HeartbeatLoop loop;
  loop.Stop();
  int beats = 0;
  loop.Run([&](std::string&) { return ++beats, kOk; }, 1, 1, {}, {});
  EXPECT_EQ(beats, 0);
}

TEST(HeartbeatLoop, StopWakesTheWaitAtOnce) {
  for (const int64_t interval : {int64_t{60}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(interval);
    HeartbeatLoop loop;
    int beats = 0;
    std::thread thread([&] { loop.Run([&](std::string&) { return ++beats, kOk; }, 1, interval, {}, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    loop.Stop();
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));  // far below the interval
    EXPECT_EQ(beats, 0);
  }
}

TEST(HeartbeatLoop, BeatThatDoesNotComeBackDoesNotHoldBackTheEndOfTheGrace) {
  HeartbeatLoop loop;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> beats{0};
  std::atomic<int> expiries{0};
  // The first beat starts a grace of one second; the second does not come back until released.
  const BeatFn beat = [&](std::string& err) {
    err = "down";
    if (++beats == 2) {
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [&] { return release; });
    }
    return kDown;
  };
  const auto start = std::chrono::steady_clock::now();
  std::thread thread([&] { loop.Run(beat, 1, 1, {}, [&] { ++expiries; }); });
  while (expiries == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(expiries, 1);
  EXPECT_EQ(beats, 2) << "the second beat is still out";
  EXPECT_LT(took, std::chrono::milliseconds(3500)) << "one interval, then the grace";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  thread.join();  // the loop ended once the beat came back
  EXPECT_EQ(beats, 2);
}

TEST(FmtRemain, Table) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {59, "59 秒"},          {60, "1 分 0 秒"},     {3599, "59 分 59 秒"},
      {3600, "1 小时 0 分"},  {3661, "1 小时 1 分"}, {0, "0 秒"},
      {-5, "-5 秒"},          {90061, "25 小时 1 分"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 秒"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmtRemain(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace tsn
