// The heartbeat loop with a scripted beat and a clock that moves only when the loop waits.
#include "service/HeartbeatLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <future>
#include <memory>
#include <limits>
#include <thread>
#include <tuple>

namespace tsn {
namespace {

using Event = std::tuple<MountEvent, std::string, long long>;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Short names for the outcomes a scripted beat may return.
constexpr BeatStatus kOk = BeatStatus::Ok;
constexpr BeatStatus kDown = BeatStatus::Transient;
constexpr BeatStatus kConflict = BeatStatus::Conflict;
constexpr BeatStatus kRefused = BeatStatus::Rejected;

// Runs the loop over a script of beat outcomes; the wait after the last one ends the loop. The
// beats run on threads of their own and may outlive the loop: they hold the script.
struct ScriptedRun {
  // Shared by the loop's wait and by the beats; the mutex guards both fields, because beats run on
  // their own threads.
  struct Script {
    std::mutex mutex;
    std::deque<BeatStatus> outcomes;
    int beats = 0;
  };

  // Runs the whole loop inside the constructor, so the results can be read as soon as the object
  // exists.
  ScriptedRun(std::deque<BeatStatus> outcomes, int64_t grace, int64_t interval) {
    auto script = std::make_shared<Script>();
    script->outcomes = std::move(outcomes);
    // Time moves only in the wait below, which makes elapsed time exactly the sum of the waits.
    loop.now = [this] { return fakeNow; };
    // Each wait records its length in whole seconds and moves the clock forward by that length. It
    // returns true once the script is used up, which ends the loop; so after the last beat there
    // is always one more wait.
    loop.wait = [this, script](HeartbeatLoop::Clock::duration length) {
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(length).count());
      fakeNow += length;
      std::lock_guard<std::mutex> guard(script->mutex);
      return script->outcomes.empty();
    };
    // Takes the next outcome in order. A non-Ok outcome sets err to "beat N", with N counting from
    // 1; Ok clears it. It calls front() without checking, so it depends on the wait ending the
    // loop before the script is empty.
    const BeatFn beat = [script](std::string& err) {
      std::lock_guard<std::mutex> guard(script->mutex);
      const int number = ++script->beats;
      const BeatStatus next = script->outcomes.front();
      script->outcomes.pop_front();
      err = next == kOk ? "" : "beat " + std::to_string(number);
      return next;
    };
    loop.Run(beat, grace, interval,
             [this](MountEvent e, const std::string& text, long long n) {
               events.emplace_back(e, text, n);
             },
             [this] { ++expiries; });
    // The count is read under the lock, because beat threads may still be using the script.
    std::lock_guard<std::mutex> guard(script->mutex);
    beats = script->beats;
  }

  HeartbeatLoop loop;
  HeartbeatLoop::Clock::time_point fakeNow{};
  std::vector<int64_t> waits;
  std::vector<Event> events;
  int beats = 0;
  int expiries = 0;
};

// Grace 2 s, interval 1 s. Beat 1 at t=1 is down, so the grace starts with 2 s left. Beat 2 at t=2
// ticks with 1 s left. Beat 3 at t=3 is down after the grace ran out, so the grace expires,
// reported with empty text and the full grace of 2. The fourth outcome is never used.
TEST(HeartbeatLoop, GraceRunsOutAfterUnreachableBeats) {
  const ScriptedRun run({kDown, kDown, kDown, kDown}, 2, 1);
  EXPECT_THAT(run.events, ElementsAre(Event{MountEvent::OfflineGraceStarted, "beat 1", 2},
                                      Event{MountEvent::OfflineGraceTick, "beat 2", 1},
                                      Event{MountEvent::GraceExpired, "", 2}));
  EXPECT_EQ(run.expiries, 1) << "the file system is stopped";
  EXPECT_EQ(run.beats, 3) << "no beat after the expiry";
  EXPECT_THAT(run.waits, ElementsAre(1, 1, 1)) << "one interval before each beat";
}

// The grace ends on time, not at the next beat an interval later: the wait before the next
// beat ends with the grace, and the beat made then decides.
TEST(HeartbeatLoop, GraceEndsOnTimeWhateverTheInterval) {
  // Grace 3 s, interval 20 s. After beat 1 at t=20 the next wait is cut to the 3 s of grace left.
  // Beat 2 at t=23 is down, so the grace expires with no second full interval.
  const ScriptedRun expired({kDown, kDown, kDown}, 3, 20);
  EXPECT_THAT(expired.waits, ElementsAre(20, 3));
  EXPECT_THAT(expired.events, ElementsAre(Event{MountEvent::OfflineGraceStarted, "beat 1", 3},
                                          Event{MountEvent::GraceExpired, "", 3}));
  EXPECT_EQ(expired.expiries, 1);

  // Here beat 2 succeeds, so the wait that follows is the full 20 s again; it ends the loop
  // because the script is used up.
  const ScriptedRun back({kDown, kOk}, 3, 20);
  EXPECT_THAT(back.waits, ElementsAre(20, 3, 20)) << "back online: the interval again";
  EXPECT_THAT(back.events, ElementsAre(Event{MountEvent::OfflineGraceStarted, "beat 1", 3},
                                       Event{MountEvent::Reconnected, "", 0}));
  EXPECT_EQ(back.expiries, 0);
}

// Every case runs with a 60 s interval. A tick reports the grace minus the time since the outage
// began: for grace 100 the tick after one more interval shows 40. Reconnecting resets this, so the
// next outage starts again at the full 100. A conflict counts as reaching the service, so it
// reconnects first. With grace 0 or less, the first down beat expires at once, reporting the grace
// as given.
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

// Stop may come before Run, in which case Run returns without making any beat; empty callbacks are
// accepted.
TEST(HeartbeatLoop, StopBeforeTheFirstBeat) {
  HeartbeatLoop loop;
  loop.Stop();
  int beats = 0;
  loop.Run([&](std::string&) { return ++beats, kOk; }, 1, 1, {}, {});
  EXPECT_EQ(beats, 0);
}

TEST(HeartbeatLoop, StopWakesTheWaitAtOnce) {
  // The largest interval checks that a wait which would never end by time is still woken by Stop.
  for (const int64_t interval : {int64_t{60}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(interval);
    HeartbeatLoop loop;
    int beats = 0;
    std::thread thread([&] { loop.Run([&](std::string&) { return ++beats, kOk; }, 1, interval, {}, {}); });
    // Gives the thread time to enter its first wait; no beat comes before that wait ends, so beats
    // stays 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    loop.Stop();
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));  // far below the interval
    EXPECT_EQ(beats, 0);
  }
}

// A beat that does not come back until released; what it uses it holds, as it may outlive the
// loop. The first `answered` beats answer "down" at once.
struct StuckBeat {
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    int beats = 0;
    int finished = 0;
  };

  explicit StuckBeat(int answered) {
    // The lambda holds its own copy of the shared state, so a blocked beat can outlive both this
    // object and the loop. Beats after the first `answered` block until Release.
    beat = [state = state, answered](std::string& err) {
      err = "down";
      std::unique_lock<std::mutex> lock(state->mutex);
      if (++state->beats > answered) {
        state->released.wait(lock, [&] { return state->release; });
      }
      ++state->finished;
      return kDown;
    };
  }
  // Releasing on destruction lets any beat still blocked finish on its own thread.
  ~StuckBeat() { Release(); }

  // Sets the flag under the lock before notifying, so a beat that is about to wait still sees it.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->release = true;
    }
    state->released.notify_all();
  }
  int Beats() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->beats;
  }
  int Finished() {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->finished;
  }

  std::shared_ptr<State> state = std::make_shared<State>();
  BeatFn beat;
};

// Neither the end of a grace nor a stop waits for a beat that does not come back: the loop
// ends, and leaves the beat to end by itself.
TEST(HeartbeatLoop, BeatThatDoesNotComeBackIsLeftBehind) {
  // With inGrace, the first beat answers down at once and starts a 1 s grace, and the second
  // blocks; the grace must then expire without waiting for it. Otherwise the first beat blocks,
  // and Stop must end the loop anyway.
  for (const bool inGrace : {true, false}) {
    SCOPED_TRACE(inGrace ? "the grace ends" : "stopped");
    StuckBeat stuck(inGrace ? 1 : 0);
    HeartbeatLoop loop;
    std::atomic<int> expiries{0};
    const auto start = std::chrono::steady_clock::now();
    auto run = std::async(std::launch::async, [&] {
      loop.Run(stuck.beat, 1, 1, {}, [&] { ++expiries; });
    });
    if (!inGrace) {
      // Waits, for at most 5 s, until the blocking beat has started, so the Stop lands while a
      // beat is out.
      while (stuck.Beats() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      loop.Stop();
    }
    const bool ended = run.wait_for(std::chrono::seconds(4)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the loop waited for the beat";
    EXPECT_EQ(expiries, inGrace ? 1 : 0);
    // Exactly one beat per case is still blocked, so one fewer has finished than has started.
    EXPECT_EQ(stuck.Beats(), inGrace ? 2 : 1);
    EXPECT_EQ(stuck.Finished(), stuck.Beats() - 1) << "the last beat is still out";
    if (inGrace) {
      // One 1 s interval before the first beat plus the 1 s grace comes to about 2 s; the bound
      // allows slack.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500))
          << "one interval, then the grace";
    }
    // The stuck beat is freed before the next case, and the future is waited on so its task has
    // finished before the case's locals go away.
    stuck.Release();
    run.wait();
  }
}

// Under a minute shows seconds; under an hour, minutes and seconds; above that, hours and minutes
// with seconds dropped (3661 gives 1 hour 1 minute). Hours are not carried into days (90061 gives
// 25 hours). Zero and negative values show as plain seconds, down to the int64 minimum.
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
