// Ctrl+C and Ctrl+\ (SIGINT, SIGQUIT), and SIGTERM and SIGHUP, caught by an interrupt watch,
// and the previous handling back once it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/Interrupt.h"

namespace tsn::sys {
namespace {

std::atomic<int> g_previousCalls{0};
void CountPrevious(int) { ++g_previousCalls; }

constexpr int kWatched[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Puts a counting handler on the watched signals for the test (the default would end the test
// program), and the dispositions of before the test back afterwards.
class InterruptWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    g_previousCalls = 0;
    struct sigaction count {};
    count.sa_handler = CountPrevious;
    sigemptyset(&count.sa_mask);
    for (size_t i = 0; i < std::size(kWatched); ++i) ::sigaction(kWatched[i], &count, &saved_[i]);
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kWatched); ++i) ::sigaction(kWatched[i], &saved_[i], nullptr);
  }

  // Counts calls and lets the test wait for a number of them.
  std::function<void()> Counter() {
    return [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      ++calls_;
      callThread_ = std::this_thread::get_id();
      changed_.notify_all();
    };
  }
  bool WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= n; });
  }

  struct sigaction saved_[std::size(kWatched)] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::thread::id callThread_;
};

TEST_F(InterruptWatchTest, SignalsCallTheFunctionOnTheWatchThreadUntilStopped) {
  InterruptWatch watch;
  ASSERT_TRUE(watch.Start(Counter()));
  EXPECT_FALSE(InterruptWatch().Start(Counter())) << "one watch at a time";
  for (const int sig : kWatched) ::raise(sig);
  ASSERT_TRUE(WaitCalls(4));
  EXPECT_NE(callThread_, std::this_thread::get_id());
  EXPECT_EQ(g_previousCalls.load(), 0) << "the previous handler is not called meanwhile";

  watch.Stop();
  for (const int sig : kWatched) ::raise(sig);
  EXPECT_EQ(g_previousCalls.load(), 4) << "the previous handling is back";
  EXPECT_EQ(calls_, 4);

  // A new watch after the old one works again, and ignores what came before it.
  InterruptWatch again;
  ASSERT_TRUE(again.Start(Counter()));
  ::raise(SIGQUIT);
  ASSERT_TRUE(WaitCalls(5));
}

TEST_F(InterruptWatchTest, StopWaitsForARunningCall) {
  std::atomic<bool> finished{false};
  std::atomic<bool> entered{false};
  InterruptWatch watch;
  ASSERT_TRUE(watch.Start([&] {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
  }));
  ::raise(SIGINT);
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  watch.Stop();
  EXPECT_TRUE(finished) << "joined before Stop returned";
}

}  // namespace
}  // namespace tsn::sys
