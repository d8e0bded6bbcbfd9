// The sizes of the files below a folder that was just listed for the first time, probed on a
// thread of their own while the caller goes on: a walk of the tree (du, find -size, a file
// manager adding up a folder) lists those folders next, and then finds their sizes remembered
// instead of waiting for each file's header. What is probed is remembered only for the state
// each file was in when it was read (PlainSizeMemo), so a size probed ahead is never shown for
// a file that changed since.
//
// The read-ahead walks the tree below the folders it is given the way such a walk does, depth
// first in the order of the listings: the folders of a folder it probed, or that a walk listed,
// go before those waiting already. It keeps ahead of the walk at every depth, but never far: it
// probes no further while the folders it probed that no listing has taken up yet reach
// kMostFoldersAhead, or their files kMostFilesAhead. A listing of a folder it probed makes room
// for one more; a listing of one it did not reach (the walk went elsewhere, or nothing walks)
// lets it start a new lead from there. So a single listing that no walk follows costs at most
// that lead, and the sizes kept for a walk stay well within the size memo.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ThreadSafety.h"

namespace tsn {

class SizeReadAhead {
 public:
  // Folders waiting beyond this many are not read ahead: those queued first, farthest from
  // where the walk is, give way.
  static constexpr size_t kMostWaiting = 1024;
  // Folders probed in one go at most, their files' headers asked of the disk together.
  static constexpr size_t kFoldersTogether = 8;
  // How far the probing gets ahead of the listings: folders probed and not listed since, and
  // the files probed in them.
  static constexpr size_t kMostFoldersAhead = 128;
  static constexpr size_t kMostFilesAhead = 8192;
  // A listing of a folder whose files are being probed waits at most this long for them.
  static constexpr std::chrono::milliseconds kLongestWait{2000};

  // What probing one folder found: the folders in it, in the order it lists them, and how
  // many of its files had their sizes probed.
  struct Found {
    std::vector<std::u16string> folders;
    size_t files = 0;
  };
  // Probes the sizes of the files of a few backing folders into the size memo, filling the
  // entry of `found` of each folder. It gives up early, leaving the rest unprobed, once
  // `stopping` is set.
  using ProbeFolders = std::function<void(std::span<const std::u16string> folders,
                                          std::span<Found> found,
                                          const std::atomic<bool>& stopping)>;

  explicit SizeReadAhead(ProbeFolders probeFolders);
  // Stop().
  ~SizeReadAhead();
  SizeReadAhead(const SizeReadAhead&) = delete;
  SizeReadAhead& operator=(const SizeReadAhead&) = delete;

  // Queues the folders of a folder just listed, in order, before those waiting already (none
  // twice, none probed lately); the thread starts with the first. Nothing while Stop runs.
  void Add(std::vector<std::u16string> folders) TSN_EXCLUDES(lock_);
  // A folder about to be listed: taken out of the queue when it waits there (its listing probes
  // its files itself); when its files are being probed now, waits for that (at most
  // kLongestWait), so that its listing finds their sizes instead of reading the headers again.
  // Makes room for the probing to go on ahead of the listings.
  void Drop(const std::u16string& folder) TSN_EXCLUDES(lock_);
  // Drops what waits, has the folders being probed given up and waits for that, and ends the
  // thread (called while no listing runs: at the end of a mount and of the file system).
  void Stop() TSN_EXCLUDES(lock_);
  // Waits up to `bound` until nothing is probed and nothing more will be before a listing:
  // nothing waits, or the probing is as far ahead as it may get. False when that did not come.
  bool WaitIdle(std::chrono::milliseconds bound) TSN_EXCLUDES(lock_);

 private:
  // Puts `folders` at the front of the queue in their order, and lets the queue's back go
  // beyond kMostWaiting.
  void QueueFrontLocked(std::vector<std::u16string> folders) TSN_REQUIRES(lock_);
  bool FarAheadLocked() const TSN_REQUIRES(lock_);
  bool IdleLocked() const TSN_REQUIRES(lock_);
  void Run() TSN_EXCLUDES(lock_);

  const ProbeFolders probeFolders_;
  Mutex lock_;
  std::condition_variable changed_;
  std::deque<std::u16string> waiting_ TSN_GUARDED_BY(lock_);
  std::vector<std::u16string> probing_ TSN_GUARDED_BY(lock_);
  // Probed lately: not queued again.
  std::unordered_set<std::u16string> probed_ TSN_GUARDED_BY(lock_);
  // Probed and not listed since, with the files probed in each; and those files together.
  std::unordered_map<std::u16string, size_t> ahead_ TSN_GUARDED_BY(lock_);
  size_t filesAhead_ TSN_GUARDED_BY(lock_) = 0;
  bool stopped_ TSN_GUARDED_BY(lock_) = false;
  // Set by Stop for the probe under way, so that it gives up.
  std::atomic<bool> stopping_{false};
  // The next folders begin a run after a pause.
  bool fresh_ TSN_GUARDED_BY(lock_) = true;
  // The folders of the group probed last.
  size_t together_ TSN_GUARDED_BY(lock_) = 1;
  // Started by Add, taken out to be joined by Stop.
  std::thread thread_ TSN_GUARDED_BY(lock_);
};

}  // namespace tsn
