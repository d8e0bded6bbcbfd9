/*
 * Runs TaskQueue jobs in posting order and checks what reaches the ResultPoster, which is wired
 * into a Sink. A Gate holds a job mid-run so that Busy, Shutdown and destruction can be tested
 * while it runs. PosterLifetime tells the Sink when the last copy of the poster is destroyed,
 * which shows the queue's shared state was released. Capture counts when a job's captured state is
 * destroyed. Every wait is bounded by kHangGuard, so a broken queue fails an assertion instead of
 * hanging the run.
 */
#include "gui/app/TaskQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "gui/app/ThreadStart.h"
#include "tests/support/ScopedFileFaults.h"

namespace tsn {
namespace {

using Result = TaskQueue::TaskResult;
// Bound on every wait. Gate::Wait then returns false, and Sink::WaitFor returns whatever has
// arrived, so the size checks fail.
constexpr auto kHangGuard = std::chrono::seconds(10);

// A latch the test opens; jobs wait on it.
class Gate {
 public:
  // The flag is set under the mutex that Wait's predicate reads. An Open that comes before Wait is
  // therefore not lost, and the gate stays open for every later waiter.
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns false only if kHangGuard passes with the gate still closed.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the poster delivered, and whether the queue's state (which owns the poster) is gone.
class Sink {
 public:
  // Notifies after unlocking, so woken waiters can take the mutex at once and recheck their
  // predicate.
  void Take(std::unique_ptr<Result> r) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(std::move(r));
    }
    cv_.notify_all();
  }
  void PosterGone() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posterGone_ = true;
    }
    cv_.notify_all();
  }
  // Waits until `n` results arrived; returns them.
  std::vector<Result> WaitFor(size_t n) {
    // On timeout this copies fewer than n results. Callers assert the size before indexing.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, kHangGuard, [&] { return results_.size() >= n; });
    std::vector<Result> out;
    // Copies the results out, so callers hold values that later arrivals cannot change.
    for (const auto& r : results_) out.push_back(*r);
    return out;
  }
  bool WaitPosterGone() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return posterGone_; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Result>> results_;
  bool posterGone_ = false;
};

// Tells the sink when the poster holding it is destroyed.
struct PosterLifetime {
  explicit PosterLifetime(std::shared_ptr<Sink> s) : sink(std::move(s)) {}
  PosterLifetime(const PosterLifetime&) = delete;
  PosterLifetime& operator=(const PosterLifetime&) = delete;
  // Runs when the last lambda holding this object is dropped, which marks the poster as gone.
  ~PosterLifetime() { sink->PosterGone(); }
  std::shared_ptr<Sink> sink;
};

// Every copy of the returned lambda shares one PosterLifetime, so PosterGone fires exactly once,
// however often the queue copies the poster.
TaskQueue::ResultPoster PosterInto(const std::shared_ptr<Sink>& sink) {
  auto lifetime = std::make_shared<PosterLifetime>(sink);
  return [lifetime](std::unique_ptr<Result> r) { lifetime->sink->Take(std::move(r)); };
}

// Counts destructions of the state a job captured.
struct Capture {
  explicit Capture(std::shared_ptr<std::atomic<int>> c) : destroyed(std::move(c)) {}
  // The counter is shared, so it outlives this capture and the test can read it after the job is
  // gone.
  ~Capture() { ++*destroyed; }
  std::shared_ptr<std::atomic<int>> destroyed;
};

// A successful result with only the kind set; every other field keeps its default.
Result Kind(int kind) {
  Result r;
  r.kind = kind;
  r.ok = true;
  return r;
}

// The kinds 3, 1 and 5 are unsorted, so matching order proves the queue runs first-in first-out
// rather than by kind.
TEST(TaskQueue, RunsJobsAndPostsResultsInOrder) {
  auto sink = std::make_shared<Sink>();
  TaskQueue queue(PosterInto(sink));
  std::vector<int> ran;  // touched by the worker only, read after the results arrived
  for (int kind : {3, 1, 5}) {
    queue.Post(u"job", [&ran, kind](std::atomic<bool>& cancel) {
      EXPECT_FALSE(cancel.load());
      ran.push_back(kind);
      Result r = Kind(kind);
      r.vaults.push_back({"v" + std::to_string(kind), u"名", true});
      return r;
    });
  }
  const auto results = sink->WaitFor(3);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{3, 1, 5}));
  EXPECT_EQ(results[0].kind, 3);
  EXPECT_EQ(results[1].kind, 1);
  EXPECT_EQ(results[2].kind, 5);
  EXPECT_EQ(results[2].vaults.at(0).id, "v5");
  queue.Shutdown();
}

// A std exception, a non-std throw and an empty Job each become a kind 0 failure with the fixed
// message and every other field at its default. The fourth job still runs and succeeds, so a
// failed job does not stop later ones.
TEST(TaskQueue, AJobThatThrowsBecomesAKindZeroResult) {
  auto sink = std::make_shared<Sink>();
  TaskQueue queue(PosterInto(sink));
  queue.Post(u"std", [](std::atomic<bool>&) -> Result { throw std::runtime_error("boom"); });
  queue.Post(u"int", [](std::atomic<bool>&) -> Result { throw 7; });
  queue.Post(u"empty", TaskQueue::Job());
  queue.Post(u"next", [](std::atomic<bool>&) { return Kind(2); });
  const auto results = sink->WaitFor(4);
  ASSERT_EQ(results.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const Result& r = results[i];
    EXPECT_EQ(r.kind, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.refreshAfter);
    EXPECT_EQ(r.message, u"任务内部异常（已拦截，应用状态未变）");
    EXPECT_TRUE(!r.loggedIn && r.displayName.empty() && r.userCode.empty() &&
                r.avatarUrl.empty() && r.avatarPixels.empty() && r.avatarWidth == 0 &&
                r.avatarHeight == 0 && r.vaults.empty() && r.vaultId.empty() &&
                r.vaultName.empty() && r.newVaultId.empty() && r.localDir.empty());
  }
  EXPECT_EQ(results[3].kind, 2);
  EXPECT_TRUE(results[3].ok);
  queue.Shutdown();
}

// The blocker holds the worker, and the started gate ensures it is running before the two waiting
// jobs are posted, so those two are only queued. Shutdown destroys their captures before it
// returns. A Post after Shutdown destroys its job at once. The running job still delivers kind 6,
// and none of the waiting or late jobs ever runs.
TEST(TaskQueue, ShutdownDestroysWaitingJobsAndDropsLaterPosts) {
  auto sink = std::make_shared<Sink>();
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto queue = std::make_unique<TaskQueue>(PosterInto(sink));
  queue->Post(u"blocker", [gate, started](std::atomic<bool>&) {
    started->Open();
    gate->Wait();
    return Kind(6);
  });
  ASSERT_TRUE(started->Wait());
  for (int i = 0; i < 2; ++i) {
    queue->Post(u"waiting", [c = std::make_shared<Capture>(destroyed), ran](std::atomic<bool>&) {
      ++*ran;
      return Kind(1);
    });
  }
  // Busy is true here: one job runs and two wait.
  EXPECT_TRUE(queue->Busy());
  queue->Shutdown();
  EXPECT_EQ(destroyed->load(), 2);  // before Shutdown returned
  queue->Post(u"late", [c = std::make_shared<Capture>(destroyed), ran](std::atomic<bool>&) {
    ++*ran;
    return Kind(1);
  });
  // The late job's capture was destroyed inside Post itself, so the count goes from 2 to 3.
  EXPECT_EQ(destroyed->load(), 3);
  queue->Shutdown();  // a second call changes nothing

  // The blocker is released before the queue is destroyed, so its result can still reach the sink.
  gate->Open();
  queue.reset();
  // The running job still finishes and delivers; nothing else runs.
  const auto results = sink->WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, 6);
  // The poster is dropped only after the last delivery, showing the queue's state has been
  // released.
  EXPECT_TRUE(sink->WaitPosterGone());
  EXPECT_EQ(ran->load(), 0);
  EXPECT_EQ(sink->Count(), 1u);
}

// The queue is gone while its job still runs: the worker finishes on its own share of the
// queue's state, delivers the result and then lets that state go.
TEST(TaskQueue, AJobStillRunningOutlivesTheQueue) {
  auto sink = std::make_shared<Sink>();
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  {
    TaskQueue queue(PosterInto(sink));
    queue.Post(u"slow",
               [gate, started, c = std::make_shared<Capture>(destroyed)](std::atomic<bool>&) {
                 started->Open();
                 gate->Wait();
                 return Kind(4);
               });
    ASSERT_TRUE(started->Wait());
    queue.Shutdown();
  }
  // The queue is destroyed, but the running job still holds its capture, so nothing has been
  // destroyed yet.
  EXPECT_EQ(destroyed->load(), 0);
  gate->Open();
  const auto results = sink->WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, 4);
  EXPECT_TRUE(sink->WaitPosterGone());
  // After the job returns, its capture is destroyed exactly once.
  EXPECT_EQ(destroyed->load(), 1);
}

// Busy counts a running job, not only waiting ones. It is checked false only after the result was
// delivered.
TEST(TaskQueue, BusyWhileAJobRunsAndNotOnceItsResultIsPosted) {
  auto sink = std::make_shared<Sink>();
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  TaskQueue queue(PosterInto(sink));
  EXPECT_FALSE(queue.Busy());
  queue.Post(u"one", [gate, started](std::atomic<bool>&) {
    started->Open();
    gate->Wait();
    return Kind(3);
  });
  ASSERT_TRUE(started->Wait());
  EXPECT_TRUE(queue.Busy());  // nothing waits, but a job runs
  gate->Open();
  ASSERT_EQ(sink->WaitFor(1).size(), 1u);
  EXPECT_FALSE(queue.Busy());
  queue.Shutdown();
}

// The start fault is armed with 1 before the queue is built, and the queue reports it did not
// start. Its Post then neither runs the job nor makes the queue busy, and Shutdown still returns.
// Once the fault scope ends, a new queue starts normally.
TEST(TaskQueue, AWorkerThatCannotStartLeavesAQueueThatDropsItsJobs) {
  auto sink = std::make_shared<Sink>();
  bool ran = false;
  {
    test::ScopedFileFaults faults;  // resets every fault set of the process
    ThreadStartFaultHooks().start.Arm(1);
    TaskQueue queue(PosterInto(sink));
    EXPECT_FALSE(queue.Started());
    queue.Post(u"job", [&ran](std::atomic<bool>&) {
      ran = true;
      return Kind(3);
    });
    EXPECT_FALSE(queue.Busy());
    queue.Shutdown();
  }
  EXPECT_FALSE(ran);
  TaskQueue working(PosterInto(sink));
  EXPECT_TRUE(working.Started());
  working.Shutdown();
}

}  // namespace
}  // namespace tsn
