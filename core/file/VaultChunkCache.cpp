// The chunk cache of the random-access vault file and the write-back of its slots: sealed
// chunks, holes, and the zero fill where the volume cannot punch holes.
#include <algorithm>
#include <cstring>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/GcmRanges.h"
#include "core/file/ChunkBufferPool.h"
#include "core/file/FileCrypto.h"
#include "core/file/ReadPauseSeam.h"
#include "core/file/SlotReading.h"
#include "core/format/DamageReport.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr uint64_t kZeroPiece = 1048576;
// Copies out of a chunk from this size on run with the file's mutex let go.
constexpr uint64_t kUnlockedCopyBytes = 65536;
constexpr const char* kExtendFailed = "扩展零槽失败: ";

// The buffer of a clean chunk evicted to make room for a chunk about to be read on this thread:
// it goes to that chunk as it is, since the read writes over what it held (the rest is wiped at
// the hand-over), sparing a wipe of a whole chunk per read from a file larger than the cache.
// MakeRoomForReadLocked points `parking` at one of these for the time it makes room.
struct ParkedBuffer {
  ChunkBytes buffer;
  uint64_t held = 0;  // the bytes of it that may hold plaintext
  ~ParkedBuffer() { GivePooledBuffer(std::move(buffer), held); }
};
thread_local ParkedBuffer* parking = nullptr;

}  // namespace

uint64_t VaultRandomAccessFile::LogicalChunkLenLocked(uint64_t index) const {
  const uint64_t count = ChunkCountOf(plainSize, chunkSize);
  if (plainSize == 0 || index >= count) return 0;
  if (index + 1 == count) return plainSize - (count - 1) * chunkSize;
  return chunkSize;
}

bool VaultRandomAccessFile::ReadChunk(uint64_t index, uint8_t* dest, uint64_t& length,
                                      std::string& err, bool* sealed) {
  if (plainSize == 0 || index >= ChunkCountOf(plainSize, chunkSize)) {
    err = "块序号越界";
    return false;
  }
  const uint64_t len = LogicalChunkLenLocked(index);
  bool isSealed = false;
  switch (ReadOpenSlot(fileHandle, SlotSourceLocked(index), dest, len, &isSealed)) {
    case SlotRead::kOpened:
      break;
    case SlotRead::kReadFailed:
      err = SystemFailure("读取密文块失败: ", sys::LastWinError());
      return false;
    case SlotRead::kCut:
      err = SystemFailure("读取密文块失败: ", sys::kErrHandleEof);
      return false;
    case SlotRead::kDamaged: {
      err = ChunkAuthError(index);
      std::u16string where;
      {
        std::lock_guard<std::mutex> named(pathMutex);
        where = path;  // where the file is now: a rename may have moved it since its open
      }
      ReportDamage(where, err);
      return false;
    }
  }
  if (sealed != nullptr) *sealed = isSealed;
  length = len;
  return true;
}

SlotSource VaultRandomAccessFile::SlotSourceLocked(uint64_t index) const {
  SlotSource source;
  source.version = version;
  source.key = fileKey.data();
  source.v1BaseNonce = v1BaseNonce;
  source.index = index;
  source.offset = SlotOffset(index, chunkSize, Overhead());
  return source;
}

bool VaultRandomAccessFile::WriteChunk(uint64_t index, const uint8_t* plaintext, uint64_t length,
                                       std::string& err) {
  ChunkBytes slot = TakeSlotBuffer();
  const bool ok = SealSlot(fileKey.data(), plaintext, length, slot.data(), err) &&
                  WriteSealedLocked(index, slot.data(), length, err);
  GiveSlotBuffer(std::move(slot));
  return ok;
}

// Writes a sealed slot of `length` plaintext bytes in one positioned write.
bool VaultRandomAccessFile::WriteSealedLocked(uint64_t index, const uint8_t* slot,
                                              uint64_t length, std::string& err) {
  const uint64_t offset = SlotOffset(index, chunkSize, kV2SlotOverhead);
  if (!fileHandle.WriteAt(offset, slot, length + kV2SlotOverhead)) {
    err = SystemFailure("写入密文块失败: ", sys::LastWinError());
    // A slot past those on disk that could not be written whole goes again, so that the file
    // keeps a length its slots account for.
    if (index >= chunksOnDisk) {
      DropReservedAheadLocked();
      (void)fileHandle.SetEndOfFile(offset);
    }
    return false;
  }
  return true;
}

bool VaultRandomAccessFile::ZeroRangeLocked(uint64_t offset, uint64_t length, std::string& err) {
  if (length == 0) return true;
  DropReservedAheadLocked();  // a hole punched there gives its space back
  if (sparse && fileHandle.ZeroRange(offset, length)) return true;
  const std::vector<uint8_t> zeros(std::min(length, kZeroPiece));
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min<uint64_t>(zeros.size(), length - done);
    if (!fileHandle.WriteAt(offset + done, zeros.data(), n)) {
      err = SystemFailure("零槽写入失败: ", sys::LastWinError());
      return false;
    }
    done += n;
  }
  return true;
}

bool VaultRandomAccessFile::WriteHoleChunkLocked(uint64_t index, std::string& err) {
  const uint64_t start = SlotOffset(index, chunkSize, kV2SlotOverhead);
  const uint64_t end = start + LogicalChunkLenLocked(index) + kV2SlotOverhead;
  const auto size = fileHandle.Size();
  if (!size) {
    err = SystemFailure(kExtendFailed, sys::LastWinError());
    return false;
  }
  if (*size >= end) return ZeroRangeLocked(start, end - start, err);
  if (*size > start && !ZeroRangeLocked(start, *size - start, err)) return false;
  if (!fileHandle.SetEndOfFile(end)) {
    err = SystemFailure(kExtendFailed, sys::LastWinError());
    return false;
  }
  return true;
}

// Writes holes for the absent slots from chunksOnDisk up to `end` - 1.
bool VaultRandomAccessFile::WriteHolesUpToLocked(uint64_t end, std::string& err) {
  while (chunksOnDisk < end) {
    const auto size = fileHandle.Size();
    if (!size) {
      err = SystemFailure(kExtendFailed, sys::LastWinError());
      return false;
    }
    if (*size <= SlotOffset(chunksOnDisk, chunkSize, kV2SlotOverhead)) {
      // The rest of the run lies past the end of the backing file: one extension makes it.
      const uint64_t last = end - 1;
      const uint64_t fileEnd = SlotOffset(last, chunkSize, kV2SlotOverhead) +
                               LogicalChunkLenLocked(last) + kV2SlotOverhead;
      if (!fileHandle.SetEndOfFile(fileEnd)) {
        err = SystemFailure(kExtendFailed, sys::LastWinError());
        return false;
      }
      chunksOnDisk = end;
      return true;
    }
    if (!WriteHoleChunkLocked(chunksOnDisk, err)) return false;
    ++chunksOnDisk;
  }
  return true;
}

// Writes one cached chunk into its slot: as a hole when it holds only zeros, else sealed now or,
// when `sealed` is given, from that slot sealed beforehand.
bool VaultRandomAccessFile::WriteSlotLocked(uint64_t index, CachedChunk& chunk, std::string& err,
                                            const uint8_t* sealed) {
  ChunkBytes merged;
  const uint8_t* plain = nullptr;
  if (!sealed && (plain = WriteBackPlainLocked(index, chunk, merged, err)) == nullptr) {
    return false;
  }
  bool ok;
  const bool hole = !sealed && IsAllZero(plain, chunk.len);
  if (sealed) {
    ok = WriteSealedLocked(index, sealed, chunk.len, err);
  } else if (hole) {
    ok = WriteHoleChunkLocked(index, err);
  } else {
    ok = WriteChunk(index, plain, chunk.len, err);
  }
  GiveChunkBuffer(std::move(merged));
  if (!ok) {
    chunk.reserved = 0;  // a failed slot may have been cut off again, its space with it
    return false;
  }
  chunk.reserved = hole ? 0 : chunk.len;  // a sealed slot holds its space, a hole none
  chunk.dirty = false;
  chunksOnDisk = std::max(chunksOnDisk, index + 1);
  return true;
}

// Writes a dirty chunk back, with holes for the absent slots below it.
bool VaultRandomAccessFile::WriteBackLocked(uint64_t index, CachedChunk& chunk, std::string& err,
                                            const uint8_t* sealed) {
  if (index >= ChunkCountOf(plainSize, chunkSize)) {
    chunk.dirty = false;  // past the end: nothing of the file to write
    return true;
  }
  // The slot that ends the file on disk may be shorter than its chunk has grown since. It is
  // written before the file is extended past it, so that the file never has a torn slot inside.
  if (index >= chunksOnDisk && chunksOnDisk > 0) {
    auto tail = cache.find(chunksOnDisk - 1);
    if (tail != cache.end() && tail->second.dirty &&
        !WriteSlotLocked(tail->first, tail->second, err)) {
      return false;
    }
  }
  if (!WriteHolesUpToLocked(index, err)) return false;
  return WriteSlotLocked(index, chunk, err, sealed);
}

VaultRandomAccessFile::CachedChunk* VaultRandomAccessFile::CacheFind(uint64_t index) {
  auto it = cache.find(index);
  if (it == cache.end()) return nullptr;
  lru.splice(lru.begin(), lru, it->second.lruPos);
  ChunkCacheTouch(it->second.ledgerPos);
  return &it->second;
}

// Drops the least recently used chunk, written back first when dirty. A failed background
// write not reported yet fails the eviction instead.
bool VaultRandomAccessFile::CacheEvictOne(std::string& err) {
  if (lru.empty()) {
    err = "缓存为空";
    return false;
  }
  if (!TakePendingErrorLocked(err)) return false;
  const uint64_t victim = lru.back();
  if (cache.find(victim)->second.job) {
    FinishJobLocked(victim);
    if (!TakePendingErrorLocked(err)) return false;
  }
  auto it = cache.find(victim);
  if (it == cache.end()) return true;  // a read ahead that failed left the cache
  if (it->second.dirty && version == kVaultVersion) {
    DrainLocked();
    if (!TakePendingErrorLocked(err)) return false;
    std::string batchErr;
    if (!WriteBackBatchLocked(DirtyBatchLocked(victim), batchErr) && it->second.dirty) {
      err = batchErr;
      return false;
    }
  }
  CacheDrop(it);
  return true;
}

// The dirty chunk `victim` and the dirty chunks next in line for eviction, in increasing order:
// they are sealed and written together, and the others stay cached, clean. No background job
// may be in flight.
std::vector<uint64_t> VaultRandomAccessFile::DirtyBatchLocked(uint64_t victim) {
  std::vector<uint64_t> batch{victim};
  // A chunk kept as pieces goes alone: writing it back takes two chunk-sized buffers besides
  // the cache, and the ones next in line, kept as pieces too, would stay cached after theirs.
  if (cache.find(victim)->second.data.empty()) return batch;
  size_t seen = 0;
  for (auto r = lru.rbegin(); r != lru.rend() && seen < kStreamChunks / 2; ++r, ++seen) {
    if (batch.size() < kBatchChunks && *r != victim && cache.find(*r)->second.dirty) {
      batch.push_back(*r);
    }
  }
  std::sort(batch.begin(), batch.end());
  return batch;
}

// Makes room in the process-wide cache for one more chunk of this file (or `bytes` more, when
// given): the chunks used longest ago go, this file's the ordinary way (a failed write-back
// fails the caller; with `cleanOnly` only a clean one goes) or another file's
// (EvictChunkLocked). A chunk that cannot go now is passed over, and where only other files'
// busy ones are left, this file's own go; when none can, the new chunk enters anyway and the
// budget is exceeded for a while.
bool VaultRandomAccessFile::MakeRoomLocked(std::string& err, bool cleanOnly, uint64_t bytes) {
  constexpr size_t kMaxPassed = 16;
  size_t passed = 0;
  if (bytes == 0) bytes = chunkSize;
  while (passed < kMaxPassed && ChunkCacheNeedsRoom(bytes)) {
    const auto victim = ChunkCacheTakeVictim(this, passed);
    // When the chunks used longest ago all belong to files busy now (writers of other files
    // hold their mutexes nearly all the time), this file's own oldest go instead, or no file
    // would ever give any back.
    if (!victim || !victim->locked) {
      if (!victim && lru.empty()) return true;
      if (!cleanOnly) {
        if (!CacheEvictOne(err)) return false;
      } else if (!EvictCleanLocked()) {
        ++passed;
      }
      continue;
    }
    const bool evicted = victim->file->EvictChunkLocked(victim->index);
    victim->fileMutex->unlock();
    if (!evicted) ++passed;
  }
  return true;
}

// Lets chunk `index` go for another file's sake, written back first when dirty (with the dirty
// chunks next in line). False, with the chunk kept, when it is busy (a job in flight, a copy out
// of it) or its write-back fails: that failure is kept for this file's next eviction or flush to
// report, as a failed background write is.
bool VaultRandomAccessFile::EvictChunkLocked(uint64_t index) {
  auto it = cache.find(index);
  if (it == cache.end()) return true;
  if (it->second.job) {
    if (!JobDoneLocked(*it->second.job)) return false;
    FinishJobLocked(index);
    it = cache.find(index);
    if (it == cache.end()) return true;
  }
  {
    std::lock_guard<std::mutex> pins(copyMutex);
    if (it->second.copies != 0) return false;
  }
  if (it->second.dirty) {
    DrainLocked();
    if (!pendingError.empty()) return false;
    std::string err;
    if (!WriteBackBatchLocked(DirtyBatchLocked(index), err) && it->second.dirty) {
      pendingError = std::move(err);
      pendingFailure = failure;
      return false;
    }
  }
  CacheDrop(it);
  return true;
}

// The cached chunk `index`, loaded (with `load`) or entered empty. A chunk found with a job in
// flight is taken once the job is over; with `load`, one kept as its written range or as pieces
// only gets its stored bytes; without, one kept as pieces is emptied (the caller overwrites it
// whole).
VaultRandomAccessFile::CachedChunk* VaultRandomAccessFile::CacheEnsure(uint64_t index, bool load,
                                                                       std::string& err) {
  if (CachedChunk* found = CacheFind(index)) {
    if (found->job) {
      FinishJobLocked(index);
      return CacheEnsure(index, load, err);
    }
    if (found->data.empty()) {
      // Kept as pieces, it is about to get a chunk buffer: room is made for that as for a chunk
      // entering. Making it may write this very chunk back and drop it.
      if (!MakeRoomLocked(err, false, chunkSize - PiecesFootprint(*found))) return nullptr;
      found = CacheFind(index);
      if (!found) return CacheEnsure(index, load, err);
    }
    if (load && !found->loaded && !LoadRestLocked(index, *found, err)) return nullptr;
    if (found->data.empty()) {
      // Kept as pieces and about to be overwritten whole: a buffer replaces the pieces.
      DropPieces(*found);
      found->data = TakeChunkBuffer();
      found->writtenFrom = found->writtenTo = 0;
      ChunkCacheResize(found->ledgerPos, found->data.size());
    }
    return found;
  }
  while (streaming && cache.size() >= kStreamChunks) {
    if (!CacheEvictOne(err)) return nullptr;
  }
  if (!MakeRoomLocked(err)) return nullptr;
  CachedChunk chunk;
  chunk.data = TakeChunkBuffer();
  if (load) {
    if (index < chunksOnDisk) {
      bool sealed = false;
      if (!ReadChunk(index, chunk.data.data(), chunk.len, err, &sealed)) {
        GiveChunkBuffer(std::move(chunk.data));
        return nullptr;
      }
      if (sealed) chunk.reserved = chunk.len;
    } else {
      chunk.len = LogicalChunkLenLocked(index);
      std::memset(chunk.data.data(), 0, chunk.len);
    }
  }
  lru.push_front(index);
  chunk.lruPos = lru.begin();
  chunk.ledgerPos = ChunkCacheAdd(this, &mutex, index, chunk.data.size());
  return &cache.emplace(index, std::move(chunk)).first->second;
}

// A buffer for a chunk entering the cache, from the process pool or new. Bytes past a chunk's
// `len` carry no meaning, so a pooled buffer is not cleared.
ChunkBytes VaultRandomAccessFile::TakeChunkBuffer() { return TakePooledBuffer(chunkSize); }

// Hands a chunk buffer to the process pool, wiped as far as it may have held plaintext.
void VaultRandomAccessFile::GiveChunkBuffer(ChunkBytes buffer) {
  GivePooledBuffer(std::move(buffer), HeldBytesLocked());
}

// Plaintext lands in a chunk buffer only below the chunk's length, and that never exceeds the
// file's size nor the chunk size: the most either has been since the buffers were taken bounds
// what each of them may hold. A small file's buffers are wiped over its few bytes, not whole.
uint64_t VaultRandomAccessFile::HeldBytesLocked() {
  heldBytes = std::max<uint64_t>(heldBytes, std::min<uint64_t>(chunkSize, plainSize));
  return heldBytes;
}

ChunkBytes VaultRandomAccessFile::TakeSlotBuffer() {
  return TakePooledBuffer(chunkSize + kV2SlotOverhead);
}

// Slot buffers hold only sealed bytes, so the pool takes them as they are.
void VaultRandomAccessFile::GiveSlotBuffer(ChunkBytes slot) {
  GivePooledBuffer(std::move(slot), 0);
}

// Decrypts a chunk kept as its ciphertext in place: it becomes an ordinary cached chunk.
bool VaultRandomAccessFile::PlainLocked(CachedChunk& chunk, std::string& err) {
  if (!chunk.cipher) return true;
  AwaitCopiesLocked(chunk);
  if (!AesGcmDecryptRange(fileKey.data(), chunk.nonce, 0, chunk.data.data(), chunk.len,
                          chunk.data.data())) {
    err = "块解密失败";
    return false;
  }
  chunk.cipher = false;
  return true;
}

// Copies `length` bytes of a cached chunk, from `from` on, to `out` (decrypting them from a
// chunk kept as its ciphertext). A large copy runs with the file's mutex let go, so that
// requests for other chunks go on meanwhile; the pinned chunk keeps its place and its bytes
// until the copy is over.
bool VaultRandomAccessFile::CopyOutLocked(std::unique_lock<std::mutex>& lock, CachedChunk& chunk,
                                          uint64_t from, uint64_t length, uint8_t* out) {
  const uint8_t* src = chunk.data.data() + from;
  const bool cipher = chunk.cipher;  // it stays so while the copy pins the chunk
  const auto copy = [&] {
    if (!cipher) {
      std::memcpy(out, src, length);
      return true;
    }
    // The tag was checked over these very bytes, which nothing outside this object changes.
    return AesGcmDecryptRange(fileKey.data(), chunk.nonce, from, src, length, out);
  };
  if (length < kUnlockedCopyBytes) return copy();
  {
    std::lock_guard<std::mutex> pin(copyMutex);
    ++chunk.copies;
  }
  lock.unlock();
  const bool ok = copy();
  {
    std::lock_guard<std::mutex> pin(copyMutex);
    if (--chunk.copies == 0) copyDone.notify_all();
  }
  ReadPauseHit(ReadPause::kCopyOut);
  lock.lock();
  return ok;
}

// Waits until no copy out of the chunk is in progress: before its bytes change or its buffer
// leaves it. No new copy can start meanwhile, for copies start with the file's mutex held.
void VaultRandomAccessFile::AwaitCopiesLocked(CachedChunk& chunk) {
  std::unique_lock<std::mutex> pin(copyMutex);
  copyDone.wait(pin, [&] { return chunk.copies == 0; });
}

void VaultRandomAccessFile::CacheDrop(std::map<uint64_t, CachedChunk>::iterator it) {
  AwaitCopiesLocked(it->second);
  lru.erase(it->second.lruPos);
  ChunkCacheRemove(it->second.ledgerPos);
  DropPieces(it->second);
  if (parking != nullptr && parking->buffer.empty() && !it->second.data.empty() &&
      !it->second.dirty) {
    parking->buffer = std::move(it->second.data);
    parking->held = HeldBytesLocked();
  } else {
    GiveChunkBuffer(std::move(it->second.data));
  }
  cache.erase(it);
}

// Makes room for a chunk of `len` bytes about to be read, and gives the buffer for it: that of
// the clean chunk that went for it, wiped past `len` (see ParkedBuffer), or one from the pool.
// A sequential reader that holds all the chunks it may keep lets its oldest clean one go first,
// its buffer then taken over as it is rather than wiped for the pool; nothing when none of its
// chunks can go (all dirty or busy).
std::optional<ChunkBytes> VaultRandomAccessFile::MakeRoomForReadLocked(uint64_t len) {
  ParkedBuffer parked;
  parking = &parked;
  if (streaming && cache.size() >= kStreamChunks && !EvictCleanLocked()) {
    parking = nullptr;
    return std::nullopt;
  }
  std::string ignored;  // only clean chunks go: nothing is written back
  (void)MakeRoomLocked(ignored, true);
  parking = nullptr;
  if (parked.buffer.size() != chunkSize) return TakeChunkBuffer();
  ChunkBytes buffer = std::move(parked.buffer);
  if (parked.held > len) WipeBytes(buffer.data() + len, parked.held - len);
  parked.buffer = {};
  parked.held = 0;
  return buffer;
}

// Empties the cache once the background jobs are over, and forgets their failures.
void VaultRandomAccessFile::CacheClear() {
  DrainLocked();
  const uint64_t held = HeldBytesLocked();
  for (auto& entry : cache) {
    AwaitCopiesLocked(entry.second);
    ChunkCacheRemove(entry.second.ledgerPos);
    DropPieces(entry.second);
    GivePooledBuffer(std::move(entry.second.data), held);
  }
  const bool hadChunks = !cache.empty();
  cache.clear();
  lru.clear();
  heldBytes = 0;  // no chunk buffer of this file is left
  if (hadChunks) ReturnFreedBuffers();
  jobQueue.reset();
  pendingError.clear();
  pendingFailure = 0;
}

}  // namespace tsn
