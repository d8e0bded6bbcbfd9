#include "gui/app/TaskQueue.h"

#include "gui/app/ThreadStart.h"

namespace tsn {

TaskQueue::TaskQueue(ResultPoster poster)
    : shared_(std::make_shared<Shared>(std::move(poster))) {
  started_ = StartThread(worker_, [shared = shared_] { WorkerMain(shared); });
  if (!started_) shared_->stopping = true;  // posts are dropped
}

TaskQueue::~TaskQueue() {
  if (worker_.joinable()) worker_.detach();
}

void TaskQueue::Post(std::u16string label, Job job) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->stopping) return;  // label and job die with the arguments
    shared_->jobs.emplace_back(std::move(label), std::move(job));
  }
  shared_->wake.notify_one();
}

void TaskQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->jobs.clear();  // whatever the waiting jobs captured goes now
  }
  shared_->wake.notify_all();
  if (worker_.joinable()) worker_.detach();
}

bool TaskQueue::Busy() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->running || !shared_->jobs.empty();
}

TaskQueue::TaskResult TaskQueue::RunJob(Job& job) {
  try {
    std::atomic<bool> cancel{false};
    return job(cancel);  // an empty job throws std::bad_function_call, caught like any other
  } catch (...) {
    TaskResult failed;
    failed.kind = kKindJobThrew;
    failed.message = kJobThrewMessage;
    return failed;
  }
}

void TaskQueue::WorkerMain(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
      if (shared->stopping) return;
      job = std::move(shared->jobs.front().second);
      shared->jobs.pop_front();
      shared->running = true;
    }
    TaskResult result = RunJob(job);
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->running = false;
    }
    // Nothing thrown here may end the process: a result that cannot be allocated or delivered
    // is dropped (and deleted by its pointer).
    try {
      shared->poster(std::make_unique<TaskResult>(std::move(result)));
    } catch (...) {
    }
    job = nullptr;  // the job's captured state goes before the next one is taken
  }
}

}  // namespace tsn
