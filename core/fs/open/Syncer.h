// The disk sync of files after their last close, on a thread of its own: the close writes the
// file back and returns, and the syncer pushes what it wrote through to the disk, in the order
// they were closed. Where the platform can flush a whole volume, files closed in a burst (an
// unpacked archive, a copied folder) gather for a moment and then reach the disk with one flush
// of their volume instead of a flush of the drive each.
//
// Each file waits with its handle open, so the syncer holds at most a share of the descriptors
// the process may still open: a quarter of them besides its own, at most kMostHeld. It reads
// that room again when it reaches its share and every kReadRoomEvery closes; a close that finds
// it full syncs its own file before it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <list>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/File.h"
#include "platform/ThreadSafety.h"

namespace tsn {

class BackgroundSyncer {
 public:
  // Handles held at most where the system tells no limit of open files (Windows: a held handle
  // keeps its file from being moved or deleted), and at most anywhere.
  static constexpr size_t kDefaultMostHeld = 512;
  static constexpr size_t kMostHeld = 4096;
  // Closes after which the room left to the process is read again.
  static constexpr uint64_t kReadRoomEvery = 64;

  BackgroundSyncer() = default;
  // Syncs what is still queued, then stops the thread.
  ~BackgroundSyncer();
  BackgroundSyncer(const BackgroundSyncer&) = delete;
  BackgroundSyncer& operator=(const BackgroundSyncer&) = delete;

  // Takes the open handle of a closed file whose writes have not reached the disk yet; `path`
  // names the file for a later Settle. The thread starts with the first handle. When the syncer
  // holds its share of descriptors already, the file is synced here and now (a failure is kept
  // for the next Settle, as one of the thread's is).
  void Add(std::u16string path, sys::File handle);

  // An entry moved (a file, or a folder with everything below it): the handles still waiting
  // for their sync, or whose sync failed or is under way, go by its new path from now on, so
  // that a Forget or a Settle of the new path finds them.
  void Moved(const std::u16string& from, const std::u16string& to) noexcept;

  // Waits until every handle added before the call has been synced or has failed: until then
  // the syncer holds them open, which on Windows keeps their folders from moving or going.
  void WaitIdle();

  // A file about to be deleted: its handles still waiting close without a sync, and a sync of
  // it under way is waited for, so that nothing here holds it open when this returns (on
  // Windows a deleted file keeps its name until its last handle closes).
  void Forget(const std::u16string& path);
  // A file replaced by a rename: its handles still waiting close without a sync, as Forget does,
  // but a sync under way is not waited for (on POSIX a replaced file holds nothing up).
  void Drop(const std::u16string& path);
  // The handles held for `path`: waiting, being synced, or kept after a failed sync.
  size_t HeldFor(const std::u16string& path);

  // Waits as WaitIdle does, then syncs again each one
  // whose sync failed (of `path` only, or of every file when `path` is null). False when one of
  // them had failed: each failure is reported by the next Settle that covers it, even when the
  // retry succeeds, and a handle whose retry fails too stays for the Settle after. `winErr`
  // gets the Windows error of the first one.
  bool Settle(const std::u16string* path, uint32_t& winErr);

 private:
  struct Entry {
    std::u16string path;
    sys::File handle;
    uint32_t winErr = 0;
    uint64_t number = 0;  // its place among the handles ever added, from 1
  };

  void Run();
  // Takes every handle of `path` out of the queue and the failed ones into `dropped`.
  void TakeLocked(const std::u16string& path, std::vector<Entry>& dropped) TSN_REQUIRES(lock);
  // Lets a burst of closes gather before the sync of its first file starts.
  void GatherLocked(MutexLock& guard) TSN_REQUIRES(lock);
  // Syncs and closes a handle; false (with the error in `entry`) when the sync fails, and the
  // handle stays open for a retry.
  static bool SyncEntry(Entry& entry);
  // Closes a handle whose sync succeeded (`flushed`), or keeps the error of the one that failed.
  static bool CloseSynced(Entry& entry, bool flushed);
  // Syncs a handle taken from the queue, after flushing its whole volume when `flushVolume`.
  bool SyncQueued(Entry& entry, bool flushVolume);
  // A close that finds the syncer full syncs its own file: lets the lock go meanwhile, and
  // returns without it.
  void SyncHere(MutexLock& guard, std::u16string path, sys::File handle) TSN_REQUIRES(lock);
  // The end of a sync under way (`at` in `syncing`): a failed handle is kept, a synced one no
  // longer counts.
  void EndSyncLocked(std::list<std::u16string>::iterator at, Entry& entry, bool ok)
      TSN_REQUIRES(lock);
  // Whether the syncer holds its share of descriptors, reading the room left when it is time.
  bool FullLocked(MutexLock& guard) TSN_REQUIRES(lock);

  Mutex lock;
  std::condition_variable wake;  // work queued, or stopping
  std::condition_variable done;  // a sync is over
  std::list<Entry> queue TSN_GUARDED_BY(lock);
  // Where each path waits in the queue, so that a file about to be deleted is found at once.
  std::unordered_multimap<std::u16string, std::list<Entry>::iterator> queuedAt TSN_GUARDED_BY(lock);
  std::vector<Entry> failed TSN_GUARDED_BY(lock);
  // The paths of the syncs under way: the thread's, and those of closes that sync their own file.
  std::list<std::u16string> syncing TSN_GUARDED_BY(lock);
  // Handles held: queued, being synced, kept after a failed sync.
  size_t held TSN_GUARDED_BY(lock) = 0;
  // The most it may hold, as last read, and the closes since.
  size_t share TSN_GUARDED_BY(lock) = kDefaultMostHeld;
  uint64_t closesSinceRead TSN_GUARDED_BY(lock) = kReadRoomEvery;
  bool readingRoom TSN_GUARDED_BY(lock) = false;
  uint64_t added TSN_GUARDED_BY(lock) = 0;   // handles ever added
  uint64_t synced TSN_GUARDED_BY(lock) = 0;  // of those, the ones whose sync is over
  int hurried TSN_GUARDED_BY(lock) = 0;  // callers waiting in WaitIdle: no gathering then
  // The handles up to this number were queued when the volume `flushedVolume` was last flushed
  // whole (only the syncer's thread uses the two).
  uint64_t volumeFlushedThrough = 0;
  std::optional<uint64_t> flushedVolume;
  bool stopping TSN_GUARDED_BY(lock) = false;
  std::chrono::steady_clock::time_point lastAdded TSN_GUARDED_BY(lock);  // the last Add
  std::thread thread;  // started by the first Add, under `lock`
};

}  // namespace tsn
