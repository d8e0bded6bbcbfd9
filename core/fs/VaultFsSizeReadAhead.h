// The sizes of the files below a folder that was just listed for the first time, probed on a
// thread of their own while the caller goes on: a walk of the tree (du, find -size, a file
// manager adding up a folder) lists those folders next, and then finds their sizes remembered
// instead of waiting for each file's header. What is probed is remembered only for the state
// each file was in when it was read (PlainSizeMemo), so a size probed ahead is never shown for
// a file that changed since.
//
// The folders of a listed folder are read ahead, and where one of them holds no file, only
// folders, the folders in it as well (a walk passes straight through it): never further.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/ThreadSafety.h"

namespace tsn {

class SizeReadAhead {
 public:
  // Folders waiting beyond this many are not read ahead: a listing of a folder with more
  // subfolders than that is not followed by a walk soon enough for it to pay.
  static constexpr size_t kMostWaiting = 1024;
  // Folders probed in one go at most, their files' headers asked of the disk together.
  static constexpr size_t kFoldersTogether = 8;
  // A listing of a folder whose files are being probed waits at most this long for them.
  static constexpr std::chrono::milliseconds kLongestWait{2000};

  // Probes the sizes of the files of a few backing folders into the size memo; for each
  // folder that holds no file, fills its entry of `below` (one for each folder) with the
  // folders in it.
  using ProbeFolders = std::function<void(std::span<const std::u16string> folders,
                                          std::span<std::vector<std::u16string>> below)>;

  explicit SizeReadAhead(ProbeFolders probeFolders);
  // Stop().
  ~SizeReadAhead();
  SizeReadAhead(const SizeReadAhead&) = delete;
  SizeReadAhead& operator=(const SizeReadAhead&) = delete;

  // Queues the folders of a folder just listed, in order, after those waiting already (none
  // twice, none probed lately); the thread starts with the first. Nothing while Stop runs.
  void Add(std::vector<std::u16string> folders) TSN_EXCLUDES(lock_);
  // A folder about to be listed: taken out of the queue when it waits there (its listing probes
  // its files itself); when its files are being probed now, waits for that (at most
  // kLongestWait), so that its listing finds their sizes instead of reading the headers again.
  void Drop(const std::u16string& folder) TSN_EXCLUDES(lock_);
  // Drops what waits, waits for the folders being probed and ends the thread (called while no
  // listing runs: at the end of a mount and of the file system).
  void Stop() TSN_EXCLUDES(lock_);
  // Waits up to `bound` until nothing waits or is probed; false when that did not come.
  bool WaitIdle(std::chrono::milliseconds bound) TSN_EXCLUDES(lock_);

 private:
  struct Waiting {
    std::u16string folder;
    bool deeper = false;  // the folders in it are read ahead too when it holds no file
  };
  void QueueLocked(std::u16string folder, bool deeper) TSN_REQUIRES(lock_);
  void Run() TSN_EXCLUDES(lock_);

  const ProbeFolders probeFolders_;
  Mutex lock_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_ TSN_GUARDED_BY(lock_);
  std::vector<std::u16string> probing_ TSN_GUARDED_BY(lock_);
  // Probed lately: not queued again.
  std::unordered_set<std::u16string> probed_ TSN_GUARDED_BY(lock_);
  bool stopped_ TSN_GUARDED_BY(lock_) = false;
  // The next folders begin a run after a pause.
  bool fresh_ TSN_GUARDED_BY(lock_) = true;
  // The folders of the group probed last.
  size_t together_ TSN_GUARDED_BY(lock_) = 1;
  // Started by Add, taken out to be joined by Stop.
  std::thread thread_ TSN_GUARDED_BY(lock_);
};

}  // namespace tsn
