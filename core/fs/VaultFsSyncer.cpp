/*
 * Flushes and closes queued file handles on a worker thread that the first Add starts; an entry
 * whose flush fails keeps its open handle and its error in a failed list. The counters added and
 * synced let WaitIdle wait for everything queued before its call, and Settle then retries the
 * failed entries of one path or of all. Forget takes a path's entries out and waits while the
 * worker holds that path; the destructor lets the worker drain the queue before joining it.
 */
#include "core/fs/VaultFsSyncer.h"

#include <algorithm>
#include <utility>

#include "platform/WinError.h"

namespace tsn {

BackgroundSyncer::~BackgroundSyncer() {
  {
    MutexLock guard(lock);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

void BackgroundSyncer::Add(std::u16string path, sys::File handle) {
  {
    MutexLock guard(lock);
    queue.push_back(Entry{std::move(path), std::move(handle)});
    ++added;
    if (!thread.joinable()) thread = std::thread([this] { Run(); });
  }
  wake.notify_one();
}

// A failed flush leaves the handle open, so that Settle can flush it again.
bool BackgroundSyncer::SyncEntry(Entry& entry) {
  if (!entry.handle.Flush()) {
    entry.winErr = sys::LastWinError();
    return false;
  }
  entry.handle.Close();
  return true;
}

void BackgroundSyncer::Run() {
  for (;;) {
    std::vector<Entry> batch;  // everything queued since the last batch
    {
      MutexLock guard(lock);
      while (queue.empty() && !stopping) guard.Wait(wake);
      if (queue.empty()) return;  // stopping, with nothing left to sync
      batch.swap(queue);
      syncing.clear();
      for (const Entry& entry : batch) syncing.push_back(entry.path);
    }
    std::vector<Entry> failures;
    for (Entry& entry : batch) {
      if (!SyncEntry(entry)) failures.push_back(std::move(entry));
    }
    {
      MutexLock guard(lock);
      for (Entry& entry : failures) failed.push_back(std::move(entry));
      // Failed entries count as synced too: WaitIdle waits for each entry to be tried, not to
      // succeed.
      synced += batch.size();
      syncing.clear();
    }
    done.notify_all();
  }
}

void BackgroundSyncer::Forget(const std::u16string& path) {
  std::vector<Entry> dropped;  // their handles close outside the lock
  MutexLock guard(lock);
  const auto take = [&](std::vector<Entry>& from) {
    for (auto it = from.begin(); it != from.end();) {
      if (it->path == path) {
        dropped.push_back(std::move(*it));
        it = from.erase(it);
      } else {
        ++it;
      }
    }
  };
  const size_t queued = dropped.size();
  take(queue);
  // Entries taken out of the queue never reach the worker, so they are counted as synced here,
  // keeping WaitIdle's target reachable.
  synced += dropped.size() - queued;  // over for whoever waits for them
  take(failed);
  while (std::find(syncing.begin(), syncing.end(), path) != syncing.end()) guard.Wait(done);
  guard.Unlock();
  dropped.clear();
  done.notify_all();
}

void BackgroundSyncer::WaitIdle() {
  MutexLock guard(lock);
  const uint64_t target = added;
  while (synced < target) guard.Wait(done);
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
  if (!again.empty()) {
    MutexLock guard(lock);
    for (Entry& entry : again) failed.push_back(std::move(entry));
  }
  return false;
}

}  // namespace tsn
