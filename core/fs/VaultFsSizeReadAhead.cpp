// The sizes of the files below a folder just listed, probed ahead on a thread of their own.
#include "core/fs/VaultFsSizeReadAhead.h"

#include <algorithm>
#include <utility>

namespace tsn {
namespace {

// Folders remembered as probed lately at most; beyond, the memory starts again from nothing.
constexpr size_t kMostProbed = 4 * SizeReadAhead::kMostWaiting;

}  // namespace

SizeReadAhead::SizeReadAhead(ProbeFolders probeFolders) : probeFolders_(std::move(probeFolders)) {}

SizeReadAhead::~SizeReadAhead() { Stop(); }

void SizeReadAhead::QueueLocked(std::u16string folder, bool deeper) {
  if (waiting_.size() >= kMostWaiting || probed_.contains(folder)) return;
  if (std::find(probing_.begin(), probing_.end(), folder) != probing_.end()) return;
  for (const Waiting& waiting : waiting_) {
    if (waiting.folder == folder) return;
  }
  waiting_.push_back(Waiting{std::move(folder), deeper});
}

void SizeReadAhead::Add(std::vector<std::u16string> folders) {
  if (folders.empty()) return;
  {
    MutexLock guard(lock_);
    if (stopped_) return;
    if (waiting_.empty() && probing_.empty()) fresh_ = true;
    for (std::u16string& folder : folders) QueueLocked(std::move(folder), true);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

void SizeReadAhead::Drop(const std::u16string& folder) {
  MutexLock guard(lock_);
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Waiting& waiting) { return waiting.folder == folder; });
  if (found != waiting_.end()) {
    waiting_.erase(found);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (std::find(probing_.begin(), probing_.end(), folder) != probing_.end()) {
    if (!guard.WaitUntil(changed_, deadline)) return;
  }
}

void SizeReadAhead::Stop() {
  std::thread thread;
  {
    MutexLock guard(lock_);
    stopped_ = true;
    waiting_.clear();
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
  // A later mount of the same file system reads ahead again, from nothing.
  MutexLock guard(lock_);
  probed_.clear();
  stopped_ = false;
}

bool SizeReadAhead::WaitIdle(std::chrono::milliseconds bound) {
  MutexLock guard(lock_);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!waiting_.empty() || !probing_.empty()) {
    if (!guard.WaitUntil(changed_, deadline)) return waiting_.empty() && probing_.empty();
  }
  return true;
}

void SizeReadAhead::Run() {
  MutexLock guard(lock_);
  std::vector<std::u16string> folders;
  std::vector<bool> deeper;
  for (;;) {
    while (!stopped_ && waiting_.empty()) guard.Wait(changed_);
    if (stopped_) return;
    // The first folder of a run is the one a walk lists next: it goes alone, so that the walk
    // waits for no others' headers before it has its own; each group after it is twice as large
    // as the one before, up to kFoldersTogether, as the probing gets ahead of the walk.
    together_ = fresh_ ? 1 : std::min(together_ * 2, kFoldersTogether);
    fresh_ = false;
    deeper.clear();
    while (!waiting_.empty() && probing_.size() < together_) {
      probing_.push_back(std::move(waiting_.front().folder));
      deeper.push_back(waiting_.front().deeper);
      waiting_.pop_front();
    }
    folders = probing_;
    guard.Unlock();
    std::vector<std::vector<std::u16string>> below(folders.size());
    probeFolders_(folders, below);
    guard.Lock();
    if (probed_.size() + folders.size() > kMostProbed) probed_.clear();
    probed_.insert(folders.begin(), folders.end());
    probing_.clear();
    for (size_t i = 0; i < folders.size(); ++i) {
      if (!deeper[i] || stopped_) continue;
      for (std::u16string& folder : below[i]) QueueLocked(std::move(folder), false);
    }
    fresh_ = waiting_.empty();
    changed_.notify_all();
  }
}

}  // namespace tsn
