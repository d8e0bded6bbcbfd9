// The tray program's single background worker: jobs posted from the UI thread run one at a time
// in the order they were posted, and each job's result record is handed, as a heap object, to a
// poster that delivers it to the UI thread (the controller posts it to its main window).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tsn {

class TaskQueue {
 public:
  struct TaskResult {
    struct VaultRow {
      std::string id;
      std::u16string name;
      bool zeroKnowledge = false;  // false: the service keeps the key (custody)
    };

    int kind = 0;  // what produced the record; 0: a job threw and the worker made the record
    bool ok = false;
    bool refreshAfter = false;  // login only: refresh once the result is applied
    std::u16string message;     // status line and balloon text; empty: nothing to say
    bool loggedIn = false;
    std::u16string displayName;
    std::u16string userCode;
    std::string avatarUrl;
    std::vector<uint8_t> avatarPixels;  // 32-bit BGRA, rows of avatarWidth * 4 bytes
    int avatarWidth = 0;                // 0 or less: no avatar
    int avatarHeight = 0;
    std::vector<VaultRow> vaults;  // in the service's order
    std::string vaultId;
    std::u16string vaultName;
    std::string newVaultId;
    std::u16string localDir;
  };

  // Result kinds (kind 8 is produced by no job).
  static constexpr int kKindJobThrew = 0;
  static constexpr int kKindLogin = 1;
  static constexpr int kKindLogout = 2;
  static constexpr int kKindRefresh = 3;
  static constexpr int kKindMountPrepared = 4;
  static constexpr int kKindCreated = 5;
  static constexpr int kKindRenamed = 6;
  static constexpr int kKindDeleted = 7;
  static constexpr int kKindMigrated = 9;

  // The message of a kind-0 result; the exception's own text is never shown.
  static constexpr const char16_t* kJobThrewMessage = u"任务内部异常（已拦截，应用状态未变）";

  // A job gets a cancel flag (always a fresh false one) and returns its result.
  using Job = std::function<TaskResult(std::atomic<bool>& cancel)>;
  // Delivers a result to the UI thread, taking it over; a result it could not deliver is left
  // in the pointer and deleted by the worker. Called on the worker thread only, also after
  // Shutdown for a job that was running then.
  using ResultPoster = std::function<void(std::unique_ptr<TaskResult>)>;

  // Starts the worker; when no thread can be started the queue is not Running and drops every
  // job posted to it.
  explicit TaskQueue(ResultPoster poster);
  // Detaches a worker still running; it is meant to be used after Shutdown.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Appends a job; after Shutdown the job is destroyed without running. The label names the job
  // and is otherwise unused.
  void Post(std::u16string label, Job job);
  // Stops the queue: waiting jobs are destroyed before it returns, later posts are dropped, and a
  // running job finishes on the detached worker. Never waits for the worker; a second call does
  // nothing.
  void Shutdown();
  // A job runs or waits.
  bool Busy() const;
  // Whether the worker was started (a shut-down queue still counts).
  bool Started() const { return started_; }

 private:
  // Everything the worker uses. The worker holds its own share, so a job that outlives the queue
  // (after Shutdown) and the worker's last look at `stopping` touch no freed memory.
  struct Shared {
    explicit Shared(ResultPoster p) : poster(std::move(p)) {}
    const ResultPoster poster;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::u16string, Job>> jobs;
    bool stopping = false;
    bool running = false;
  };

  static void WorkerMain(const std::shared_ptr<Shared>& shared);
  static TaskResult RunJob(Job& job);

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  bool started_ = false;
};

}  // namespace tsn
