// Background jobs of the random-access vault file: the write-behind of chunks that sequential
// writes complete and the read-ahead of chunks for a sequential reader, run on the helper
// threads. Helpers never take the file's mutex: a write owns its slot buffer, a read decrypts
// straight into the chunk's buffer, each touches only the cached chunk it was started for (which
// nothing changes while the job is in flight) and reports through the file's job queue.
// Background writes reach the disk in the order they were started, and after one fails the
// later ones are skipped, so the file never grows past a slot that was meant to be written
// before. No helper waits for its turn: a slot sealed early is left in the queue, and the helper
// that writes the slot before it writes it too. Every 8 MiB written in one run is handed on to
// the disk at once rather than left in the page cache for the writer's fsync (or the system's
// write-back) to find.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <mutex>

#include "core/crypto/GcmRanges.h"
#include "core/file/ChunkBufferPool.h"
#include "core/file/FileCrypto.h"
#include "core/file/ParallelJobs.h"
#include "core/file/ReadPauseSeam.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {

struct ChunkJob {
  bool write = false;
  bool appended = false;     // a write that grew the slots on disk
  uint64_t ticket = 0;       // its turn among the background writes
  uint64_t length = 0;       // plaintext bytes of the chunk
  uint64_t offset = 0;       // where its slot goes
  uint8_t* plain = nullptr;  // the cached chunk's buffer
  // A write's sealed slot. Goes back to the pool as soon as the job is over with it, so that a
  // file left alone after its jobs holds none.
  ChunkBytes slot;
  bool sealed = false;  // a write's slot is sealed; a read's slot was sealed, not a hole
  // A read that keeps the chunk as its ciphertext (see CachedChunk::cipher): `plain` gets the
  // ciphertext and `nonce` its nonce, unless the slot is a hole (not `sealed`).
  bool keepCipher = false;
  uint8_t nonce[kGcmNonceSize] = {};
  // Set by the helper under the queue's mutex.
  bool done = false;
  bool ok = false;
  std::string err;  // empty for a write skipped after an earlier failure
  uint32_t code = 0;  // the Windows error of a failed write
};

struct ChunkJobQueue {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t ticketsIssued = 0;
  uint64_t nextWrite = 0;  // the ticket whose write may go now
  bool failed = false;     // a background write failed: the later ones are skipped
  std::map<uint64_t, std::shared_ptr<ChunkJob>> sealed;  // sealed writes waiting for their turn
  // The run of slots written one after the other whose write to the disk was not started yet;
  // only the helper whose turn it is touches it.
  uint64_t unstartedFrom = 0;
  uint64_t unstartedTo = 0;
};

namespace {

// Reads the slot of a chunk kept as its ciphertext: the ciphertext straight into the chunk's
// buffer, the tag checked over it without decrypting. A hole reads as zeros, as plaintext.
// The ciphertext goes first: the nonce and the tag around it then mostly lie in pages that its
// read brought in, rather than each costing a trip to the disk of its own.
bool ReadCipher(ChunkJob& job, sys::File& file, const uint8_t* key, uint64_t offset,
                bool nonceInSlot) {
  size_t got = 0;
  uint8_t tag[kGcmTagSize];
  const uint64_t at = offset + (nonceInSlot ? kGcmNonceSize : 0);
  const size_t length = static_cast<size_t>(job.length);
  if (!(file.ReadAt(at, job.plain, length, &got) && got == length) ||
      (nonceInSlot &&
       !(file.ReadAt(offset, job.nonce, kGcmNonceSize, &got) && got == kGcmNonceSize)) ||
      !(file.ReadAt(at + length, tag, kGcmTagSize, &got) && got == kGcmTagSize)) {
    return false;
  }
  if (nonceInSlot && IsAllZero(job.nonce, kGcmNonceSize) && IsAllZero(tag, kGcmTagSize) &&
      IsAllZero(job.plain, length)) {
    return true;
  }
  job.sealed = true;
  return AesGcmCheckTag(key, job.nonce, job.plain, length, tag);
}

// How much a run of background writes gathers before its write to the disk is started.
constexpr uint64_t kWriteBackRun = 8ull << 20;

void StartWriteBackOfRun(ChunkJobQueue& queue, sys::File* file, uint64_t offset, uint64_t end) {
  if (offset != queue.unstartedTo) queue.unstartedFrom = offset;
  queue.unstartedTo = end;
  if (queue.unstartedTo - queue.unstartedFrom < kWriteBackRun) return;
  file->StartWriteBack(queue.unstartedFrom, queue.unstartedTo - queue.unstartedFrom);
  queue.unstartedFrom = queue.unstartedTo;
}

// Seals the job's chunk, then writes it and every sealed slot after it whose turn comes, or
// leaves it for the helper that writes the slot before it.
void RunWrite(const std::shared_ptr<ChunkJobQueue>& queue, std::shared_ptr<ChunkJob> job,
              sys::File* file, const uint8_t* key) {
  job->sealed = SealSlot(key, job->plain, job->length, job->slot.data(), job->err);
  std::unique_lock<std::mutex> lock(queue->mutex);
  if (job->ticket != queue->nextWrite) {
    queue->sealed.emplace(job->ticket, std::move(job));
    return;
  }
  for (;;) {
    bool ok = false;
    if (queue->failed) {
      job->err.clear();
    } else if (job->sealed) {
      lock.unlock();
      ok = file->WriteAt(job->offset, job->slot.data(), job->length + kV2SlotOverhead);
      if (!ok) {
        job->code = sys::LastWinError();
        job->err = WithWinError("写入密文块失败: ", job->code);
      } else {
        StartWriteBackOfRun(*queue, file, job->offset, job->offset + job->length + kV2SlotOverhead);
      }
      lock.lock();
    }
    GivePooledBuffer(std::move(job->slot), 0);
    if (!ok && !job->err.empty()) queue->failed = true;
    job->done = true;
    job->ok = ok;
    queue->changed.notify_all();
    const auto next = queue->sealed.find(++queue->nextWrite);
    if (next == queue->sealed.end()) return;
    job = std::move(next->second);
    queue->sealed.erase(next);
  }
}

void PostAll(std::vector<std::function<void()>>& jobs) {
  for (auto& job : jobs) RunDetached(std::move(job));
}

}  // namespace

// kMaxJobs for the usual chunk size; fewer (at least one) for a file of larger chunks, so that
// its slot buffers take no more room.
size_t VaultRandomAccessFile::MaxJobsLocked() const {
  return std::max<size_t>(1, kMaxJobs * kVaultChunkSize / std::max(chunkSize, kVaultChunkSize));
}

// Starts the background write-back (`write`) or read of a cached chunk. A read given `runHere`
// is not handed to a helper: the caller runs *runHere itself, without the file's mutex.
void VaultRandomAccessFile::StartJobLocked(uint64_t index, CachedChunk& chunk, bool write,
                                           std::function<void()>* runHere) {
  if (!jobQueue) jobQueue = std::make_shared<ChunkJobQueue>();
  auto job = std::make_shared<ChunkJob>();
  job->write = write;
  job->length = chunk.len;
  job->plain = chunk.data.data();
  // A chunk the caller itself waits for at a random place, not a small one, is kept as its
  // ciphertext: one read of a few KiB then checks the tag over the chunk but decrypts only
  // what it asks for.
  job->keepCipher = !write && runHere != nullptr && !streaming && chunk.len > kPieceWriteBytes;
  if (write) job->slot = TakeSlotBuffer();
  chunk.job = job;
  jobOrder.push_back(index);
  auto queue = jobQueue;
  sys::File* file = &fileHandle;
  const uint8_t* key = fileKey.data();
  if (write) {
    job->appended = index >= chunksOnDisk;
    chunksOnDisk = std::max(chunksOnDisk, index + 1);
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      job->ticket = queue->ticketsIssued++;
    }
    job->offset = SlotOffset(index, chunkSize, kV2SlotOverhead);
    unposted.push_back([queue, job, file, key] { RunWrite(queue, job, file, key); });
    return;
  }
  const SlotSource source = SlotSourceLocked(index);
  if (job->keepCipher && version == kVaultLegacyVersion) {
    V1ChunkNonce(v1BaseNonce, index, job->nonce);
  }
  std::function<void()> read = [queue, job, file, source, helper = runHere == nullptr] {
    if (helper) ReadPauseHit(ReadPause::kHelperRead);
    bool ok;
    if (job->keepCipher) {
      ok = ReadCipher(*job, *file, source.key, source.offset,
                      source.version != kVaultLegacyVersion);
    } else {
      ok = ReadOpenSlot(*file, source, job->plain, static_cast<size_t>(job->length),
                        &job->sealed) == SlotRead::kOpened;
    }
    std::lock_guard<std::mutex> lock(queue->mutex);
    job->done = true;
    job->ok = ok;
    queue->changed.notify_all();
  };
  if (runHere != nullptr) {
    *runHere = std::move(read);
  } else {
    unposted.push_back(std::move(read));
  }
}

void VaultRandomAccessFile::PostJobs() {
  std::unique_lock<std::mutex> lock(mutex);
  if (!unposted.empty()) PostJobsUnlocked(lock);
}

// Hands the jobs started so far to the helpers, with the mutex held: before a wait for one.
void VaultRandomAccessFile::PostJobsLocked() {
  std::vector<std::function<void()>> jobs = std::exchange(unposted, {});
  PostAll(jobs);
}

// Hands the jobs started so far to the helpers with the mutex let go for that time.
void VaultRandomAccessFile::PostJobsUnlocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::function<void()>> jobs = std::exchange(unposted, {});
  lock.unlock();
  PostAll(jobs);
  ReadPauseHit(ReadPause::kPostedJobs);
  lock.lock();
}

// Waits for the job of chunk `index` and takes its outcome. A finished write leaves the chunk
// clean; a failed one leaves it dirty and its error for the next eviction or Flush to report.
// A chunk whose read failed leaves the cache, so that its own load reports the failure.
void VaultRandomAccessFile::FinishJobLocked(uint64_t index) {
  PostJobsLocked();  // the job may not be handed over yet
  auto it = cache.find(index);
  std::shared_ptr<ChunkJob> job = std::move(it->second.job);
  {
    std::unique_lock<std::mutex> lock(jobQueue->mutex);
    jobQueue->changed.wait(lock, [&] { return job->done; });
  }
  jobOrder.erase(std::find(jobOrder.begin(), jobOrder.end(), index));
  if (job->write) {
    if (job->ok) {
      it->second.dirty = false;
    } else {
      if (job->appended) chunksOnDisk = std::min(chunksOnDisk, index);
      if (pendingError.empty()) {
        pendingError = job->err;
        pendingFailure = job->code;
      }
    }
  } else if (!job->ok) {
    CacheDrop(it);
  } else {
    if (job->sealed) it->second.reserved = it->second.len;  // its sealed slot holds the space
    if (job->keepCipher && job->sealed) {
      it->second.cipher = true;
      std::memcpy(it->second.nonce, job->nonce, kGcmNonceSize);
    }
  }
}

bool VaultRandomAccessFile::JobDoneLocked(const ChunkJob& job) {
  std::lock_guard<std::mutex> lock(jobQueue->mutex);
  return job.done;
}

// Takes the outcome of the jobs that are over, without waiting: the writes oldest first up to
// the first one still running, the reads wherever they are, so that a chunk read ahead can be
// evicted once it is over even while an older read runs.
void VaultRandomAccessFile::ReapLocked() {
  bool writeRunning = false;
  for (size_t i = 0; i < jobOrder.size();) {
    const uint64_t index = jobOrder[i];
    const auto& job = cache.find(index)->second.job;
    bool done;
    {
      std::lock_guard<std::mutex> lock(jobQueue->mutex);
      done = job->done;
    }
    if (!done || (job->write && writeRunning)) {
      writeRunning = writeRunning || job->write;
      ++i;
      continue;
    }
    FinishJobLocked(index);  // takes it out of jobOrder
  }
}

void VaultRandomAccessFile::DrainLocked() {
  while (!jobOrder.empty()) FinishJobLocked(jobOrder.front());
}

// False with the error of a failed background write, once all jobs are over; the background
// writes start again after that.
bool VaultRandomAccessFile::TakePendingErrorLocked(std::string& err) {
  ReapLocked();
  if (pendingError.empty()) return true;
  DrainLocked();
  err = std::move(pendingError);
  pendingError.clear();
  failure = pendingFailure;
  pendingFailure = 0;
  if (jobQueue) {  // not for a failed eviction by another file, with no job ever started
    std::lock_guard<std::mutex> lock(jobQueue->mutex);
    jobQueue->failed = false;
  }
  return false;
}

// Hands a chunk that a sequential write has just completed to the helpers. Chunks that need
// more than one positioned write (holes, slots beyond the end on disk, or an extension past a
// dirty tail slot) wait for the ordinary write-back.
void VaultRandomAccessFile::WriteBehindLocked(uint64_t index, CachedChunk& chunk) {
  if (!pendingError.empty() || chunk.job || !chunk.loaded || !chunk.dirty ||
      chunk.len != chunkSize || index > chunksOnDisk) {
    return;
  }
  if (index == chunksOnDisk && index > 0) {
    const auto tail = cache.find(index - 1);
    if (tail != cache.end() && tail->second.dirty && !tail->second.job) return;
  }
  if (IsAllZero(chunk.data.data(), chunk.len)) return;
  ReapLocked();
  while (jobOrder.size() >= MaxJobsLocked()) FinishJobLocked(jobOrder.front());
  if (!pendingError.empty()) return;
  StartJobLocked(index, chunk, true);
}

// Drops the least recently used chunk that is clean and idle (not being copied out either);
// false when there is none.
bool VaultRandomAccessFile::EvictCleanLocked() {
  std::unique_lock<std::mutex> pins(copyMutex);
  for (auto r = lru.rbegin(); r != lru.rend(); ++r) {
    auto it = cache.find(*r);
    if (!it->second.dirty && !it->second.job && it->second.copies == 0) {
      pins.unlock();
      CacheDrop(it);
      return true;
    }
  }
  return false;
}

// Starts background reads of the chunks from `first` on that are on disk and not cached, up to
// kReadAheadChunks ahead. Best effort: it stops where the jobs or the cache have no room left
// without a write-back, and a chunk that cannot be read is left to its own load.
void VaultRandomAccessFile::ReadAheadLocked(uint64_t first) {
  ReapLocked();
  const uint64_t last = std::min({first + kReadAheadChunks, chunksOnDisk,
                                  ChunkCountOf(plainSize, chunkSize)});
  for (uint64_t index = first; index < last; ++index) {
    if (cache.count(index) != 0) continue;
    if (jobOrder.size() >= MaxJobsLocked()) return;
    if (!StartReadLocked(index, nullptr)) return;
  }
}

// Reads chunk `index`, on disk and not cached, on the calling thread with the file's mutex let
// go, so that requests for other chunks are served meanwhile: the chunk is cached with a read
// job in flight meanwhile, as one read ahead is. False when it is not on disk or the cache has
// no room without a write-back: the caller then loads it the ordinary way.
bool VaultRandomAccessFile::ReadHereLocked(std::unique_lock<std::mutex>& lock, uint64_t index) {
  if (index >= std::min(chunksOnDisk, ChunkCountOf(plainSize, chunkSize))) return false;
  std::function<void()> read;
  if (!StartReadLocked(index, &read)) return false;
  lock.unlock();
  read();
  ReadPauseHit(ReadPause::kReadHere);
  lock.lock();
  return true;
}

// Caches chunk `index` with a read of it in flight (see StartJobLocked for `runHere`); false
// when a sequential reader's own chunks, all it may keep, are dirty or busy.
bool VaultRandomAccessFile::StartReadLocked(uint64_t index, std::function<void()>* runHere) {
  CachedChunk chunk;
  chunk.len = LogicalChunkLenLocked(index);
  std::optional<ChunkBytes> buffer = MakeRoomForReadLocked(chunk.len);
  if (!buffer) return false;
  chunk.data = std::move(*buffer);
  lru.push_front(index);
  chunk.lruPos = lru.begin();
  chunk.ledgerPos = ChunkCacheAdd(this, &mutex, index, chunk.data.size());
  StartJobLocked(index, cache.emplace(index, std::move(chunk)).first->second, false, runHere);
  return true;
}

// Waits for the read ahead of chunk `index` while it is in flight, with the file's mutex let go
// so that requests for other chunks are served meanwhile. True when it waited: the file may
// have changed since.
bool VaultRandomAccessFile::AwaitReadAheadLocked(std::unique_lock<std::mutex>& lock,
                                                 uint64_t index) {
  const auto it = cache.find(index);
  if (it == cache.end() || !it->second.job || it->second.job->write) return false;
  const std::shared_ptr<ChunkJob> job = it->second.job;
  const std::shared_ptr<ChunkJobQueue> queue = jobQueue;
  {
    std::lock_guard<std::mutex> queueLock(queue->mutex);
    if (job->done) return false;
  }
  std::vector<std::function<void()>> jobs = std::exchange(unposted, {});
  lock.unlock();
  PostAll(jobs);
  ReadPauseHit(ReadPause::kReadAheadWait);
  {
    std::unique_lock<std::mutex> queueLock(queue->mutex);
    queue->changed.wait(queueLock, [&] { return job->done; });
  }
  lock.lock();
  return true;
}

// Reads the stored bytes of a chunk kept only as its written range, or as pieces, and puts them
// around what was written.
bool VaultRandomAccessFile::LoadRestLocked(uint64_t index, CachedChunk& chunk, std::string& err) {
  if (chunk.data.empty()) {
    // Kept as pieces: the stored chunk becomes its buffer, with the pieces put over it.
    if (!MergePiecesLocked(index, chunk, chunk.data, err)) return false;
    DropPieces(chunk);
    ChunkCacheResize(chunk.ledgerPos, chunk.data.size());
    chunk.loaded = true;
    return true;
  }
  AwaitCopiesLocked(chunk);
  ChunkBytes stored = TakeChunkBuffer();
  uint64_t length = 0;
  if (!ReadChunk(index, stored.data(), length, err)) {
    GiveChunkBuffer(std::move(stored));
    return false;
  }
  std::memcpy(stored.data() + chunk.writtenFrom, chunk.data.data() + chunk.writtenFrom,
              chunk.writtenTo - chunk.writtenFrom);
  std::swap(chunk.data, stored);
  GiveChunkBuffer(std::move(stored));
  chunk.loaded = true;
  return true;
}

}  // namespace tsn
