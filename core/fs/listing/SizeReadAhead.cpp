// The sizes of the files below a folder just listed, probed ahead on a thread of their own.
#include "core/fs/listing/SizeReadAhead.h"

#include <algorithm>
#include <utility>

namespace tsn {
namespace {

// Folders remembered as probed lately at most; beyond, the memory starts again from nothing.
constexpr size_t kMostProbed = 4 * SizeReadAhead::kMostWaiting;

}  // namespace

SizeReadAhead::SizeReadAhead(ProbeFolders probeFolders) : probeFolders_(std::move(probeFolders)) {}

SizeReadAhead::~SizeReadAhead() { Stop(); }

void SizeReadAhead::QueueFrontLocked(std::vector<std::u16string> folders) {
  std::unordered_set<std::u16string> queued;
  std::vector<std::u16string> front;
  for (std::u16string& folder : folders) {
    if (probed_.contains(folder) || queued.contains(folder)) continue;
    if (std::find(probing_.begin(), probing_.end(), folder) != probing_.end()) continue;
    queued.insert(folder);
    front.push_back(std::move(folder));
  }
  if (front.empty()) return;
  // One already waiting moves up to its new place.
  std::erase_if(waiting_, [&](const std::u16string& folder) { return queued.contains(folder); });
  waiting_.insert(waiting_.begin(), std::make_move_iterator(front.begin()),
                  std::make_move_iterator(front.end()));
  while (waiting_.size() > kMostWaiting) waiting_.pop_back();
}

bool SizeReadAhead::FarAheadLocked() const {
  return ahead_.size() >= kMostFoldersAhead || filesAhead_ >= kMostFilesAhead;
}

bool SizeReadAhead::IdleLocked() const {
  return probing_.empty() && (waiting_.empty() || FarAheadLocked());
}

void SizeReadAhead::Add(std::vector<std::u16string> folders) {
  if (folders.empty()) return;
  {
    MutexLock guard(lock_);
    if (stopped_) return;
    if (waiting_.empty() && probing_.empty()) fresh_ = true;
    QueueFrontLocked(std::move(folders));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

void SizeReadAhead::Drop(const std::u16string& folder) {
  {
    MutexLock guard(lock_);
    const auto found = std::find(waiting_.begin(), waiting_.end(), folder);
    if (found != waiting_.end()) {
      waiting_.erase(found);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
      while (std::find(probing_.begin(), probing_.end(), folder) != probing_.end()) {
        if (!guard.WaitUntil(changed_, deadline)) break;
      }
    }
    if (const auto ahead = ahead_.find(folder); ahead != ahead_.end()) {
      filesAhead_ -= ahead->second;
      ahead_.erase(ahead);
    } else if (!probed_.contains(folder)) {
      // The walk is where the probing has not been: it leads afresh from there.
      ahead_.clear();
      filesAhead_ = 0;
    }
  }
  changed_.notify_all();
}

void SizeReadAhead::Stop() {
  std::thread thread;
  {
    MutexLock guard(lock_);
    stopped_ = true;
    stopping_ = true;
    waiting_.clear();
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
  // A later mount of the same file system reads ahead again, from nothing.
  MutexLock guard(lock_);
  probed_.clear();
  ahead_.clear();
  filesAhead_ = 0;
  fresh_ = true;
  stopping_ = false;
  stopped_ = false;
}

bool SizeReadAhead::WaitIdle(std::chrono::milliseconds bound) {
  MutexLock guard(lock_);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!IdleLocked()) {
    if (!guard.WaitUntil(changed_, deadline)) return IdleLocked();
  }
  return true;
}

void SizeReadAhead::Run() {
  MutexLock guard(lock_);
  std::vector<std::u16string> folders;
  std::vector<std::u16string> below;
  for (;;) {
    while (!stopped_ && (waiting_.empty() || FarAheadLocked())) guard.Wait(changed_);
    if (stopped_) return;
    // The first folder of a run is the one a walk lists next: it goes alone, so that the walk
    // waits for no others' headers before it has its own; each group after it is twice as large
    // as the one before, up to kFoldersTogether, as the probing gets ahead of the walk.
    together_ = fresh_ ? 1 : std::min(together_ * 2, kFoldersTogether);
    fresh_ = false;
    const size_t most = std::min(together_, kMostFoldersAhead - ahead_.size());
    while (!waiting_.empty() && probing_.size() < most) {
      probing_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    folders = probing_;
    guard.Unlock();
    std::vector<Found> found(folders.size());
    probeFolders_(folders, found, stopping_);
    guard.Lock();
    if (probed_.size() + folders.size() > kMostProbed) probed_.clear();
    probed_.insert(folders.begin(), folders.end());
    probing_.clear();
    if (!stopped_) {
      // Depth first, as a walk goes: the folders found go before those waiting, the first
      // folder's before the second's.
      below.clear();
      for (size_t i = 0; i < folders.size(); ++i) {
        if (ahead_.emplace(folders[i], found[i].files).second) filesAhead_ += found[i].files;
        for (std::u16string& folder : found[i].folders) below.push_back(std::move(folder));
      }
      QueueFrontLocked(std::move(below));
    }
    fresh_ = waiting_.empty();
    changed_.notify_all();
  }
}

}  // namespace tsn
