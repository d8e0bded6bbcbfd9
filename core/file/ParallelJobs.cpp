#include "core/file/ParallelJobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tsn {
namespace {

// One helper fewer than the machine has cores, between three and six.
size_t HelperCount() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores > 0 ? cores - 1 : 0, 3, 6);
}

// One call of RunParallel. Helpers hold it by shared pointer, so one that wakes up after the
// batch is over finds no job left and lets go without touching the caller's state.
struct Batch {
  Batch(size_t n, const std::function<void(size_t)>& f) : count(n), job(f) {}

  // Runs jobs until none is left, and wakes the caller when the last one is finished.
  void Work() {
    for (size_t i = next++; i < count; i = next++) {
      job(i);
      if (++finished == count) {
        std::lock_guard<std::mutex> lock(mutex);
        done.notify_all();
      }
    }
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return finished.load() == count; });
  }

  const size_t count;
  const std::function<void(size_t)>& job;  // valid while the caller waits in RunParallel
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::mutex mutex;
  std::condition_variable done;
};

// Helper threads that live as long as the process. The pool is never destroyed, so no thread
// has to be joined while the process exits.
class HelperPool {
 public:
  static HelperPool& Instance() {
    static HelperPool* pool = new HelperPool();
    return *pool;
  }

  // Offers the batch to up to `helpers` idle helpers.
  void Offer(const std::shared_ptr<Batch>& batch, size_t helpers) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < helpers; ++i) queue_.push_back([batch] { batch->Work(); });
    }
    wake_.notify_all();
  }

  // A job posted while some helper is at work is left for it to take, or to hand on (Loop):
  // waking a helper can stall the caller for as long as a job takes, when the woken helper
  // gets the caller's core.
  void Post(std::function<void()> job) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(job));
      wake = working_ == 0;
    }
    if (wake) wake_.notify_one();
  }

  bool HasHelpers() const { return started_ > 0; }
  size_t Helpers() const { return started_; }

 private:
  HelperPool() {
    for (size_t i = 0; i < HelperCount(); ++i) {
      try {
        std::thread([this] { Loop(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // Takes jobs one at a time; a helper that leaves more jobs queued wakes another for them.
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      const bool more = !queue_.empty();
      ++working_;
      lock.unlock();
      if (more) wake_.notify_one();
      job();
      job = nullptr;
      lock.lock();
      --working_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t working_ = 0;  // helpers running a job
  size_t started_ = 0;
};

}  // namespace

void RunParallel(size_t count, const std::function<void(size_t)>& job) {
  if (count == 0) return;
  if (count == 1) {
    job(0);
    return;
  }
  HelperPool& pool = HelperPool::Instance();
  auto batch = std::make_shared<Batch>(count, job);
  if (pool.HasHelpers()) pool.Offer(batch, std::min(count - 1, pool.Helpers()));
  batch->Work();
  batch->Wait();
}

void RunDetached(std::function<void()> job) {
  HelperPool& pool = HelperPool::Instance();
  if (!pool.HasHelpers()) {
    job();
    return;
  }
  pool.Post(std::move(job));
}

}  // namespace tsn
