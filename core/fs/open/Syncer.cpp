#include "core/fs/open/Syncer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/fs/seams/Throw.h"
#include "platform/Path.h"
#include "platform/ProcessLimits.h"
#include "platform/WinError.h"

namespace tsn {

namespace {

// A burst of closes gathers until it pauses for kQuietTime, has gathered for kLongestGather or
// fills the syncer's share of descriptors: a file closed alone still reaches the disk within
// kQuietTime of its close, and a long burst (an unpacked archive) flushes its volume about once
// a second rather than twenty times, each flush making every other writer of the volume wait
// for its journal.
constexpr std::chrono::milliseconds kQuietTime{50};
constexpr std::chrono::milliseconds kLongestGather{1000};

// The handles the syncer may hold: a quarter of the descriptors the process may still open
// besides the `held` ones of its own.
size_t ShareOf(const std::optional<uint64_t>& headroom, size_t held) {
  if (!headroom) return BackgroundSyncer::kDefaultMostHeld;
  return static_cast<size_t>(
      std::min<uint64_t>((*headroom + held) / 4, BackgroundSyncer::kMostHeld));
}

}  // namespace

BackgroundSyncer::~BackgroundSyncer() {
  {
    MutexLock guard(lock);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

// Nothing is counted before the thread that syncs it exists and the handle is queued and found
// by its path: a throw on the way (a thread that cannot start, no memory) leaves no count that
// a wait would never see reached. A handle that cannot be queued is synced here and now.
void BackgroundSyncer::Add(std::u16string path, sys::File handle) {
  {
    MutexLock guard(lock);
    if (FullLocked(guard)) {
      SyncHere(guard, std::move(path), std::move(handle));
      return;
    }
    try {
      if (!thread.joinable()) {
        ThrowPointHit(ThrowPoint::kSyncerStart);
        thread = std::thread([this] { Run(); });
      }
      queue.emplace_back();  // nothing is moved into it before it exists
      try {
        queuedAt.emplace(path, std::prev(queue.end()));
      } catch (...) {
        queue.pop_back();
        throw;
      }
      queue.back().path = std::move(path);
      queue.back().handle = std::move(handle);
    } catch (...) {
      guard.Unlock();
      (void)handle.Flush();
      return;
    }
    queue.back().number = ++added;
    ++held;
    lastAdded = std::chrono::steady_clock::now();
    // The thread waits for the first handle, or gathers a burst until it is full.
    if (queue.size() != 1 && queue.size() < share) return;
  }
  wake.notify_one();
}

bool BackgroundSyncer::FullLocked(MutexLock& guard) {
  ++closesSinceRead;
  if (readingRoom || (closesSinceRead < kReadRoomEvery && held < share)) return held >= share;
  // Read outside the lock: counting the process's descriptors takes a while when it holds many.
  readingRoom = true;
  closesSinceRead = 0;
  guard.Unlock();
  const std::optional<uint64_t> headroom = sys::OpenFileHeadroom();
  guard.Lock();
  readingRoom = false;
  share = ShareOf(headroom, held);
  return held >= share;
}

// Counted as under way by its path, so that a Forget of the file waits for it.
void BackgroundSyncer::SyncHere(MutexLock& guard, std::u16string path, sys::File handle) {
  std::list<std::u16string>::iterator at;
  try {
    at = syncing.insert(syncing.end(), path);
  } catch (...) {
    guard.Unlock();
    (void)handle.Flush();
    return;
  }
  Entry entry;
  entry.path = std::move(path);
  entry.handle = std::move(handle);
  entry.number = ++added;
  ++held;
  guard.Unlock();
  const bool ok = SyncEntry(entry);
  guard.Lock();
  EndSyncLocked(at, entry, ok);
  guard.Unlock();
  done.notify_all();
}

void BackgroundSyncer::EndSyncLocked(std::list<std::u16string>::iterator at, Entry& entry,
                                     bool ok) {
  syncing.erase(at);
  ++synced;
  if (ok) {
    --held;
    return;
  }
  try {
    failed.push_back(std::move(entry));
  } catch (...) {
    --held;  // no room to keep it: its handle closes, and its failure goes untold
  }
}

bool BackgroundSyncer::SyncEntry(Entry& entry) { return CloseSynced(entry, entry.handle.Flush()); }

bool BackgroundSyncer::CloseSynced(Entry& entry, bool flushed) {
  if (!flushed) {
    entry.winErr = sys::LastWinError();
    return false;
  }
  entry.handle.Close();
  return true;
}

// Files closed in a burst (an unpacked archive) reach the disk with one flush of their volume
// instead of one flush of the drive each; every file still learns of its own write failures.
bool BackgroundSyncer::SyncQueued(Entry& entry, bool flushVolume) {
  if (flushVolume) flushedVolume = entry.handle.FlushVolume();
  if (!flushedVolume || entry.number > volumeFlushedThrough) return SyncEntry(entry);
  return CloseSynced(entry, entry.handle.FlushCovered(*flushedVolume));
}

// Only where a volume flush can cover the burst: elsewhere the wait would gain nothing and would
// hold the closed files open longer (on Windows, keeping others from deleting or moving them).
void BackgroundSyncer::GatherLocked(MutexLock& guard) {
  if (!sys::CanFlushVolumes()) return;
  const auto longest = std::chrono::steady_clock::now() + kLongestGather;
  while (!stopping && hurried == 0 && !queue.empty() && queue.size() < share) {
    // Closes that came meanwhile move the end of the quiet on: it is read afresh each time.
    const auto until = std::min(lastAdded + kQuietTime, longest);
    if (std::chrono::steady_clock::now() >= until) return;
    guard.WaitUntil(wake, until);
  }
}

void BackgroundSyncer::Run() {
  for (;;) {
    Entry entry;
    bool flushVolume = false;
    std::list<std::u16string>::iterator at;
    {
      MutexLock guard(lock);
      while (queue.empty() && !stopping) guard.Wait(wake);
      if (queue.empty()) return;  // stopping, with nothing left to sync
      if (queue.front().number > volumeFlushedThrough) GatherLocked(guard);
      if (queue.empty()) continue;  // all of them deleted meanwhile
      const auto [first, last] = queuedAt.equal_range(queue.front().path);
      for (auto it = first; it != last; ++it) {
        if (it->second == queue.begin()) {
          queuedAt.erase(it);
          break;
        }
      }
      entry = std::move(queue.front());
      queue.pop_front();
      at = syncing.insert(syncing.end(), entry.path);
      // More files wait behind this one that the last flush of the volume did not cover.
      if (!queue.empty() && entry.number > volumeFlushedThrough) {
        volumeFlushedThrough = added;
        flushVolume = true;
      }
    }
    const bool ok = SyncQueued(entry, flushVolume);
    {
      MutexLock guard(lock);
      EndSyncLocked(at, entry, ok);
    }
    done.notify_all();
  }
}

void BackgroundSyncer::TakeLocked(const std::u16string& path, std::vector<Entry>& dropped) {
  const auto [first, last] = queuedAt.equal_range(path);
  for (auto it = first; it != last; ++it) {
    dropped.push_back(std::move(*it->second));
    queue.erase(it->second);
  }
  queuedAt.erase(first, last);
  synced += dropped.size();  // over for whoever waits for them
  for (auto it = failed.begin(); it != failed.end();) {
    if (it->path == path) {
      dropped.push_back(std::move(*it));
      it = failed.erase(it);
    } else {
      ++it;
    }
  }
  held -= dropped.size();
}

void BackgroundSyncer::Forget(const std::u16string& path) {
  std::vector<Entry> dropped;  // their handles close outside the lock
  MutexLock guard(lock);
  TakeLocked(path, dropped);
  while (std::find(syncing.begin(), syncing.end(), path) != syncing.end()) guard.Wait(done);
  guard.Unlock();
  dropped.clear();
  done.notify_all();
}

void BackgroundSyncer::Drop(const std::u16string& path) {
  std::vector<Entry> dropped;  // their handles close outside the lock
  {
    MutexLock guard(lock);
    TakeLocked(path, dropped);
    if (dropped.empty()) return;
  }
  dropped.clear();
  done.notify_all();
}

size_t BackgroundSyncer::HeldFor(const std::u16string& path) {
  MutexLock guard(lock);
  size_t count = queuedAt.count(path);
  for (const Entry& entry : failed) count += entry.path == path ? 1 : 0;
  for (const std::u16string& under : syncing) count += under == path ? 1 : 0;
  return count;
}

void BackgroundSyncer::WaitIdle() {
  MutexLock guard(lock);
  const uint64_t target = added;
  if (synced >= target) return;
  ++hurried;
  wake.notify_one();
  while (synced < target) guard.Wait(done);
  --hurried;
}

bool BackgroundSyncer::Settle(const std::u16string* path, uint32_t& winErr) {
  WaitIdle();
  std::vector<Entry> retry;
  {
    MutexLock guard(lock);
    for (auto it = failed.begin(); it != failed.end();) {
      if (path == nullptr || it->path == *path) {
        retry.push_back(std::move(*it));
        it = failed.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (retry.empty()) return true;
  winErr = retry.front().winErr;
  std::vector<Entry> again;
  for (Entry& entry : retry) {
    if (!SyncEntry(entry)) again.push_back(std::move(entry));
  }
  MutexLock guard(lock);
  held -= retry.size() - again.size();
  for (Entry& entry : again) failed.push_back(std::move(entry));
  return false;
}

// Without memory the handles keep their old paths: they are still synced and let go, only a
// Forget or a Settle of the new path misses them.
void BackgroundSyncer::Moved(const std::u16string& from, const std::u16string& to) noexcept try {
  const auto follow = [&](std::u16string& path) {
    if (!sys::IsSameOrBelow(path, from)) return false;
    path.replace(0, from.size(), to);
    return true;
  };
  MutexLock guard(lock);
  std::vector<std::list<Entry>::iterator> moved;
  for (auto it = queuedAt.begin(); it != queuedAt.end();) {
    if (sys::IsSameOrBelow(it->first, from)) {
      moved.push_back(it->second);
      it = queuedAt.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto entry : moved) {
    follow(entry->path);
    queuedAt.emplace(entry->path, entry);
  }
  for (Entry& entry : failed) follow(entry.path);
  for (std::u16string& path : syncing) follow(path);
} catch (...) {
}

}  // namespace tsn
