#include "core/file/ParallelJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tsn {
namespace {

// Several callers share the helpers; every job of every batch runs exactly once, and a batch is
// over when RunParallel returns.
TEST(ParallelJobs, EveryJobRunsOnceWhileCallersOverlap) {
  constexpr size_t kCallers = 4, kRounds = 200, kJobs = 7;
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (size_t round = 0; round < kRounds; ++round) {
        std::vector<std::atomic<int>> runs(kJobs);
        RunParallel(kJobs, [&](size_t i) { ++runs[i]; });
        for (const auto& r : runs) {
          if (r.load() != 1) ++failures;
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);

  int single = 0;
  RunParallel(1, [&](size_t) { ++single; });
  RunParallel(0, [&](size_t) { ++single; });
  EXPECT_EQ(single, 1);
}

// A large batch runs on the caller and at most six helpers, however many jobs it has.
TEST(ParallelJobs, ALargeBatchRunsOnABoundedNumberOfThreads) {
  std::mutex lock;
  std::set<std::thread::id> threads;
  RunParallel(5000, [&](size_t) {
    std::lock_guard<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_LE(threads.size(), 7u);
}

}  // namespace
}  // namespace tsn
