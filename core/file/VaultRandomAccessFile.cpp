// The random-access vault file: open, read, write, resize, flush and close. The chunk cache and
// the write-back of slots live in VaultChunkCache.cpp.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "core/file/FileCrypto.h"
#include "core/file/NewHeaderStock.h"
#include "core/format/DamageReport.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr const char* kNotOpen = "文件未打开";
constexpr const char* kReadOnlyV1 = "v1 格式文件只读（请迁移为 v2）";
// Read requests from this size on count as a sequential reader's, as do those that carry on where
// the last one ended.
constexpr uint64_t kSequentialRequest = 65536;

// Starts an operation's failure report and hands it to the caller at every way out.
class FailureReport {
 public:
  FailureReport(uint32_t& failure, uint32_t* out) : failure_(failure), out_(out) { failure_ = 0; }
  ~FailureReport() {
    if (out_ != nullptr) *out_ = failure_;
  }
  FailureReport(const FailureReport&) = delete;
  FailureReport& operator=(const FailureReport&) = delete;

 private:
  uint32_t& failure_;
  uint32_t* out_;
};

}  // namespace

std::string VaultRandomAccessFile::SystemFailure(const char* prefix, uint32_t code) {
  failure = code;
  return WithWinError(prefix, code);
}

VaultRandomAccessFile::VaultRandomAccessFile() = default;

VaultRandomAccessFile::~VaultRandomAccessFile() { Close(); }

bool VaultRandomAccessFile::Open(const std::u16string& backingPath,
                                 const uint8_t (&masterKey)[32], bool create, std::string& err,
                                 uint32_t* winErr) {
  std::lock_guard<std::mutex> lock(mutex);
  FailureReport report(failure, winErr);
  AwaitWholeChunkReadsLocked();
  CacheClear();
  fileHandle.Close();
  ++openings;
  version = 0;
  chunkSize = 0;
  plainSize = 0;
  chunksOnDisk = 0;
  sparse = false;
  advisedRandom = false;
  lastReadChunk = UINT64_MAX;
  lastReadEnd = UINT64_MAX;
  lastWriteEnd = UINT64_MAX;
  DropReservedAheadLocked();
  reservedPastEnd = false;
  unsynced = false;
  lengthExact = false;
  headerToWrite.clear();

  auto file = sys::File::Open(backingPath, sys::kAccessReadWrite, sys::kShareAll,
                              create ? sys::Disposition::kOpenAlways
                                     : sys::Disposition::kOpenExisting);
  if (!file) {
    err = SystemFailure("打开密文文件失败: ", sys::LastWinError());
    return false;
  }
  sparse = file->SetSparse();
  const auto length = file->Size();
  if (!length) {
    // Never take an unreadable length for an empty file: that would write a header over content.
    err = SystemFailure("读取文件长度失败: ", sys::LastWinError());
    return false;
  }
  auto& key = *reinterpret_cast<uint8_t(*)[32]>(fileKey.data());

  if (*length == 0) {
    // An empty file gets a new header: at once when it is created, else (a file whose create
    // was cut short, by a crash) with the first change, so that a reader writes nothing.
    uint8_t header[kVaultHeaderSize];
    std::string buildErr;
    const bool built = TakeNewFileHeader(masterKey, key, header, buildErr);
    if (!built || (create && !file->WriteAt(0, header, sizeof header))) {
      if (built) failure = sys::LastWinError();
      file->Close();
      if (create) (void)sys::RemoveFile(backingPath);
      OPENSSL_cleanse(key, sizeof key);
      err = buildErr.empty() ? "写入文件头失败" : buildErr;
      return false;
    }
    if (!create) headerToWrite.assign(header, header + sizeof header);
    version = static_cast<uint8_t>(kVaultVersion);
    chunkSize = kVaultChunkSize;
    unsynced = create;  // the new header
    // The header alone is the length of an empty file; one not written yet is what the file
    // holds until its first change.
    lengthExact = true;
  } else {
    if (*length < kVaultHeaderSize) {
      err = "文件小于头部长度（损坏）";
      ReportDamage(backingPath, err);
      return false;
    }
    uint8_t header[kVaultHeaderSize];
    size_t got = 0;
    if (!file->ReadAt(0, header, sizeof header, &got) || got != sizeof header) {
      err = "读取文件头失败";
      return false;
    }
    ParsedHeader parsed;
    if (!ParseHeader(header, masterKey, parsed, err)) {
      ReportDamage(backingPath, "文件头: " + err);
      return false;
    }
    const auto size = PlainSizeFromLength(*length, parsed.chunkSize, SlotOverhead(parsed.version));
    if (!size) {
      err = "密文长度与头部不一致（损坏）";
      ReportDamage(backingPath, err);
      return false;
    }
    std::memcpy(key, parsed.fileKey, sizeof key);
    std::memcpy(v1BaseNonce, parsed.v1BaseNonce, sizeof v1BaseNonce);
    version = static_cast<uint8_t>(parsed.version);
    chunkSize = parsed.chunkSize;
    plainSize = *size;
    chunksOnDisk = ChunkCountOf(plainSize, chunkSize);
    lengthExact = version == kVaultVersion &&
                  *length == ExactFileLength(plainSize, chunkSize, kV2SlotOverhead);
  }
  {
    std::lock_guard<std::mutex> named(pathMutex);
    path = backingPath;
  }
  fileHandle = std::move(*file);
  return true;
}

void VaultRandomAccessFile::Moved(std::u16string newPath) noexcept {
  std::lock_guard<std::mutex> named(pathMutex);
  path = std::move(newPath);  // takes the caller's buffer: allocates nothing
}

bool VaultRandomAccessFile::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex);
  return fileHandle.IsOpen();
}

uint64_t VaultRandomAccessFile::PlainSize() {
  std::lock_guard<std::mutex> lock(mutex);
  return plainSize;
}

std::optional<sys::EntryInfo> VaultRandomAccessFile::BackingInfo(uint64_t& plainSizeNow) {
  std::lock_guard<std::mutex> lock(mutex);
  plainSizeNow = plainSize;
  if (!fileHandle.IsOpen()) return std::nullopt;
  return fileHandle.Info();
}

uint64_t VaultRandomAccessFile::ChunkCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return chunkSize == 0 ? 0 : ChunkCountOf(plainSize, chunkSize);
}

uint64_t VaultRandomAccessFile::ChunkPhysicalOffset(uint64_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  return SlotOffset(index, chunkSize, Overhead());
}

uint64_t VaultRandomAccessFile::Overhead() const { return SlotOverhead(version.load()); }

bool VaultRandomAccessFile::ReadAt(uint64_t offset, void* dest, uint64_t length,
                                   uint64_t& bytesRead, std::string& err) {
  std::unique_lock<std::mutex> lock(mutex);
  bytesRead = 0;
  if (!fileHandle.IsOpen()) {
    err = kNotOpen;
    return false;
  }
  if (offset >= plainSize || length == 0) return true;
  uint64_t end = offset + std::min(length, plainSize - offset);
  auto* out = static_cast<uint8_t*>(dest);
  uint64_t pos = offset;
  // Every step that lets the mutex go may let a Close, or the Open of another file, through:
  // the read then fails as on a closed file rather than go on with what that left.
  const uint64_t opened = openings;
  const auto closedMeanwhile = [&] {
    if (openings == opened) return false;
    err = kNotOpen;
    return true;
  };
  while (pos < end) {
    if (closedMeanwhile()) return false;
    const uint64_t index = pos / chunkSize;
    const uint64_t inChunk = pos % chunkSize;
    uint64_t whole = 0;
    const bool wholeRead =
        inChunk == 0 && ReadWholeChunkLocked(lock, index, end, out + (pos - offset), whole);
    if (closedMeanwhile()) return false;
    if (wholeRead) {
      lastReadChunk = index;
      end = std::min(end, plainSize);  // a cut may have come through meanwhile
      pos = std::max(pos, std::min(pos + whole, end));
      continue;
    }
    // A reader that goes forward by a few chunks, or asks for more than this chunk, reads
    // sequentially and gets the next chunks read ahead. Sequential requests served side by side
    // arrive slightly out of order, so "forward" is not only the next chunk; small requests
    // scattered about are not sequential for one of them landing a little ahead of the last.
    const bool forward = index - lastReadChunk - 1 < kReadAheadChunks &&
                         (length >= kSequentialRequest || offset == lastReadEnd);
    streaming = forward || end > (index + 1) * chunkSize;
    if (streaming) {
      ReadAheadLocked(index);
      if (!unposted.empty()) PostJobsUnlocked(lock);
      if (closedMeanwhile()) return false;
    }
    // A chunk that is not cached is read without the mutex too.
    if (cache.count(index) == 0) {
      if (advisedRandom == streaming) {
        advisedRandom = !streaming;
        fileHandle.AdviseRandomAccess(advisedRandom);
      }
      (void)ReadHereLocked(lock, index);
      if (closedMeanwhile()) return false;
    }
    // The file may change while the wait lets the mutex go: the chunk is looked up after it.
    (void)AwaitReadAheadLocked(lock, index);
    if (closedMeanwhile()) return false;
    // Every step that lets the mutex go (the read here, the wait, a copy out of the last chunk)
    // may have let a cut through: the read ends at the end of the file as it is now, and never
    // brings a chunk past that end into the cache, where a later growth would find it stale.
    end = std::min(end, plainSize);
    if (pos >= end) break;
    CachedChunk* chunk = CacheFind(index);
    // A chunk kept as its written range, or as pieces, serves reads inside them as it is.
    bool written = false;
    if (chunk && !chunk->job && !chunk->loaded && inChunk < chunk->len) {
      const uint64_t want = std::min(end - pos, chunk->len - inChunk);
      if (chunk->data.empty()) {
        if (CopyPieces(*chunk, inChunk, want, out + (pos - offset))) {
          lastReadChunk = index;
          pos += want;
          continue;
        }
      } else {
        written = inChunk >= chunk->writtenFrom && inChunk + want <= chunk->writtenTo;
      }
    }
    if (!chunk || chunk->job || (!chunk->loaded && !written)) {
      chunk = CacheEnsure(index, true, err);
      if (!chunk) return false;
    }
    lastReadChunk = index;
    // A chunk inside the file holds every byte up to its logical length: a shorter one would
    // end the read early, and a short read inside a file is taken for its end.
    if (chunk->len < std::min<uint64_t>(chunkSize, end - index * chunkSize)) {
      err = "块长度与文件大小不一致";
      return false;
    }
    const uint64_t n = std::min(chunk->len - inChunk, end - pos);
    if (!CopyOutLocked(lock, *chunk, inChunk, n, out + (pos - offset))) {
      if (!closedMeanwhile()) err = "块解密失败";
      return false;
    }
    pos += n;
  }
  if (closedMeanwhile()) return false;
  bytesRead = pos - offset;
  lastReadEnd = pos;
  return true;
}

bool VaultRandomAccessFile::WriteAt(uint64_t offset, const void* src, uint64_t length,
                                    std::string& err, uint32_t* winErr) {
  std::unique_lock<std::mutex> lock(mutex);
  const bool ok = WriteAtLocked(offset, src, length, err, winErr);
  if (!unposted.empty()) PostJobsUnlocked(lock);
  return ok;
}

bool VaultRandomAccessFile::WriteAtLocked(uint64_t offset, const void* src, uint64_t length,
                                          std::string& err, uint32_t* winErr) {
  FailureReport report(failure, winErr);
  if (!CheckWritableLocked(err)) return false;
  if (length == 0) return true;
  if (offset > UINT64_MAX - length) {
    err = "写入范围溢出";
    return false;
  }
  if (!WriteHeaderLocked(err)) return false;
  lengthExact = false;
  const uint64_t end = offset + length;
  streaming = offset == lastWriteEnd || length >= chunkSize;
  const uint64_t oldSize = plainSize;
  const uint64_t oldOnDisk = chunksOnDisk;
  if (!ReserveLocked(offset, end, err)) return false;
  unsynced = true;
  // The file takes its new size before any chunk is touched, so that every chunk written back
  // during this call (an eviction) has the length its index has under the new size.
  if (end > plainSize && !GrowLocked(end, err)) return false;
  const auto* in = static_cast<const uint8_t*>(src);
  uint64_t pos = offset;
  while (pos < end) {
    const uint64_t index = pos / chunkSize;
    const uint64_t inChunk = pos % chunkSize;
    const uint64_t chunkStart = index * chunkSize;
    const uint64_t logicalEnd = std::min<uint64_t>(chunkStart + chunkSize, plainSize);
    const uint64_t n = std::min<uint64_t>(chunkSize - inChunk, end - pos);
    // A chunk overwritten whole is not read first, nor is a stored chunk overwritten from its
    // start: it keeps the written range until the rest is needed. A write that does not join
    // that range gets the stored bytes first.
    const bool whole = inChunk == 0 && pos + n >= logicalEnd;
    // Small writes scattered about are kept as pieces of chunks not read, and so are those into
    // a chunk kept as pieces (where they fit).
    const auto held = cache.find(index);
    const bool inPieces = held != cache.end() && held->second.data.empty();
    if ((!streaming || inPieces) && !whole && n < kPieceWriteBytes) {
      bool kept = false;
      if (!WritePieceLocked(index, inChunk, in + (pos - offset), n, kept, err)) return false;
      if (kept) {
        pos += n;
        continue;
      }
    }
    CachedChunk* chunk = CacheFind(index);
    const bool joins = chunk && !chunk->job && !chunk->data.empty() &&
                       inChunk <= chunk->writtenTo && inChunk + n >= chunk->writtenFrom;
    if (!chunk || chunk->job || (!chunk->loaded && !joins)) {
      const bool defer = !chunk && inChunk == 0 && index < chunksOnDisk;
      chunk = CacheEnsure(index, !whole && !defer, err);
      if (!chunk) return false;
      if (defer && !whole) {
        chunk->len = LogicalChunkLenLocked(index);
        chunk->loaded = false;
        chunk->writtenFrom = chunk->writtenTo = 0;
      }
    }
    // A chunk stored whole that keeps its length was left to this point: it needs space only
    // when its slot turned out to be a hole, or was not read.
    const uint64_t need = LogicalChunkLenLocked(index);
    if (chunk->reserved < need && index < oldOnDisk && need <= oldSize - chunkStart &&
        !ReserveRangeLocked(SlotOffset(index, chunkSize, kV2SlotOverhead), need, err)) {
      return false;
    }
    if (!PlainLocked(*chunk, err)) return false;
    AwaitCopiesLocked(*chunk);
    uint8_t* data = chunk->data.data();
    if (chunk->len < inChunk) std::memset(data + chunk->len, 0, inChunk - chunk->len);
    std::memcpy(data + inChunk, in + (pos - offset), n);
    chunk->len = std::max(chunk->len, inChunk + n);
    chunk->reserved = std::max(chunk->reserved, chunk->len);
    chunk->dirty = true;
    if (!chunk->loaded) {
      chunk->writtenFrom = std::min(chunk->writtenFrom, inChunk);
      chunk->writtenTo = std::max(chunk->writtenTo, inChunk + n);
      chunk->loaded = chunk->writtenFrom == 0 && chunk->writtenTo >= chunk->len;
    }
    // A chunk that a sequential write (or one write) completes goes to disk in the background.
    if (inChunk + n == chunkSize && (inChunk == 0 || offset == lastWriteEnd)) {
      WriteBehindLocked(index, *chunk);
    }
    pos += n;
  }
  lastWriteEnd = end;
  return true;
}

// Writes the header of an empty file opened without create, before its first change. A header
// that did not go whole is taken back, so that the file stays the empty file it was.
bool VaultRandomAccessFile::WriteHeaderLocked(std::string& err) {
  if (headerToWrite.empty()) return true;
  unsynced = true;
  if (!fileHandle.WriteAt(0, headerToWrite.data(), headerToWrite.size())) {
    err = SystemFailure("写入文件头失败: ", sys::LastWinError());
    (void)fileHandle.SetEndOfFile(0);
    return false;
  }
  headerToWrite.clear();
  return true;
}

bool VaultRandomAccessFile::CheckWritableLocked(std::string& err) const {
  if (!fileHandle.IsOpen()) {
    err = kNotOpen;
    return false;
  }
  if (version != kVaultVersion) {
    err = kReadOnlyV1;
    return false;
  }
  return true;
}

// Grows the plain size. The chunk holding the old end (when the old size is not a multiple of
// the chunk size) is loaded, zero-filled up to its new length and marked dirty; chunks past it
// are not touched and become holes when written back.
bool VaultRandomAccessFile::GrowLocked(uint64_t newSize, std::string& err) {
  if (plainSize % chunkSize != 0) {
    const uint64_t index = plainSize / chunkSize;
    CachedChunk* chunk = CacheEnsure(index, true, err);
    if (!chunk) return false;
    const uint64_t newLen = std::min<uint64_t>(chunkSize, newSize - index * chunkSize);
    if (!PlainLocked(*chunk, err)) return false;
    if (chunk->len < newLen) {
      AwaitCopiesLocked(*chunk);
      std::memset(chunk->data.data() + chunk->len, 0, newLen - chunk->len);
      chunk->len = newLen;
    }
    chunk->reserved = std::max(chunk->reserved, chunk->len);  // the caller reserved it
    chunk->dirty = true;
  }
  plainSize = newSize;
  return true;
}

// The disk space a write of [offset, end) needs: the slots of the chunks it touches and, when
// it grows the file, the slot of the chunk holding the old end, each at its length under the
// new size. The chunks between them become holes and need none.
bool VaultRandomAccessFile::ReserveLocked(uint64_t offset, uint64_t end, std::string& err) {
  const uint64_t newSize = std::max(plainSize, end);
  const uint64_t first = offset / chunkSize;
  if (end > plainSize && plainSize % chunkSize != 0) {
    const uint64_t tail = plainSize / chunkSize;
    if (tail < first && !ReserveSlotsLocked(tail, tail, newSize, err)) return false;
  }
  // A write that carries on where the last one ended and grows a file past its first chunk
  // appends: it reserves ahead.
  const bool appending = offset == lastWriteEnd && end > plainSize && first > 0;
  return ReserveSlotsLocked(first, (end - 1) / chunkSize, newSize, err, appending);
}

// Reserves the slots of chunks first to last at their lengths under `newSize`, leaving out
// those at either end whose space is known to be there, and those stored whole on disk that
// keep their length and are not cached: whether their slot holds its space is known once the
// chunk is read, and the write reserves it then.
bool VaultRandomAccessFile::ReserveSlotsLocked(uint64_t first, uint64_t last, uint64_t newSize,
                                               std::string& err, bool appending) {
  const auto lengthOf = [&](uint64_t index) {
    return std::min<uint64_t>(chunkSize, newSize - index * chunkSize);
  };
  const auto covered = [&](uint64_t index) {
    const auto it = cache.find(index);
    if (it != cache.end()) return it->second.reserved >= lengthOf(index);
    return index < chunksOnDisk && lengthOf(index) <= LogicalChunkLenLocked(index);
  };
  while (first < last && covered(first)) ++first;
  while (last > first && covered(last)) --last;
  if (first == last && covered(first)) return true;
  const uint64_t start = SlotOffset(first, chunkSize, kV2SlotOverhead);
  return ReserveRangeLocked(start, SlotOffset(last, chunkSize, kV2SlotOverhead) - start + lengthOf(last),
                            err, appending);
}

// Reserves the slots from `start` on that hold `plainBytes` of plaintext with one slot overhead.
// A range inside the one reserved ahead has its space already. An appending write reserves ahead
// as many more slots as the file has (at most as many as the cache holds), so that a long
// sequential write asks once per batch of chunks rather than once per write; when the disk has
// no room for that, only what the write needs is asked for.
bool VaultRandomAccessFile::ReserveRangeLocked(uint64_t start, uint64_t plainBytes,
                                               std::string& err, bool appending) {
  const uint64_t end = start + plainBytes + kV2SlotOverhead;
  if (start >= aheadFrom && end <= aheadTo) return true;
  if (appending) {
    const uint64_t slot = chunkSize + kV2SlotOverhead;
    const uint64_t to = end + std::min<uint64_t>(kStreamChunks, start / slot) * slot;
    reservedPastEnd = true;  // even a refused reservation may have taken some of the space
    if (fileHandle.Reserve(start, to - start)) {
      aheadFrom = start;
      aheadTo = to;
      return true;
    }
  }
  if (!fileHandle.Reserve(start, plainBytes + kV2SlotOverhead)) {
    err = SystemFailure("预留磁盘空间失败: ", sys::LastWinError());
    return false;
  }
  return true;
}

bool VaultRandomAccessFile::SetSize(uint64_t newSize, std::string& err, uint32_t* winErr) {
  std::lock_guard<std::mutex> lock(mutex);
  FailureReport report(failure, winErr);
  if (!CheckWritableLocked(err)) return false;
  if (newSize == plainSize) return true;
  if (!WriteHeaderLocked(err)) return false;
  lengthExact = false;
  DropReservedAheadLocked();
  if (newSize > plainSize) {
    // The chunk holding the old end grows, and the file must be able to reach its new length;
    // the chunks in between are holes.
    if (plainSize % chunkSize != 0 &&
        !ReserveSlotsLocked(plainSize / chunkSize, plainSize / chunkSize, newSize, err)) {
      return false;
    }
    const uint64_t length = ExactFileLength(newSize, chunkSize, kV2SlotOverhead);
    if (!ReserveRangeLocked(length - 1 - kV2SlotOverhead, 1, err)) return false;
  }
  unsynced = true;
  DrainLocked();
  if (newSize > plainSize) return GrowLocked(newSize, err);

  if (newSize % chunkSize != 0) {
    const uint64_t index = newSize / chunkSize;
    CachedChunk* chunk = CacheEnsure(index, true, err);
    if (!chunk) return false;
    const uint64_t newLen = newSize - index * chunkSize;
    if (!PlainLocked(*chunk, err)) return false;
    if (chunk->len > newLen) {
      chunk->len = newLen;
      chunk->dirty = true;
    }
    chunk->reserved = std::min(chunk->reserved, newLen);  // the cut gives the rest back
  }
  const uint64_t count = ChunkCountOf(newSize, chunkSize);
  while (!cache.empty() && cache.rbegin()->first >= count) CacheDrop(std::prev(cache.end()));
  (void)HeldBytesLocked();  // the cut bytes stay in the buffers
  plainSize = newSize;
  chunksOnDisk = std::min(chunksOnDisk, count);
  return true;
}

bool VaultRandomAccessFile::WriteBack(std::string& err, uint32_t* winErr) {
  std::lock_guard<std::mutex> lock(mutex);
  FailureReport report(failure, winErr);
  return WriteAllBackLocked(err);
}

bool VaultRandomAccessFile::Flush(std::string& err, uint32_t* winErr) {
  std::lock_guard<std::mutex> lock(mutex);
  FailureReport report(failure, winErr);
  return FlushLocked(err);
}

bool VaultRandomAccessFile::FlushLocked(std::string& err) {
  if (!WriteAllBackLocked(err)) return false;
  if (!unsynced) return true;
  if (!fileHandle.Flush()) {
    err = SystemFailure("FlushFileBuffers 失败: ", sys::LastWinError());
    return false;
  }
  unsynced = false;
  return true;
}

bool VaultRandomAccessFile::WriteAllBackLocked(std::string& err) {
  if (!fileHandle.IsOpen()) {
    err = kNotOpen;
    return false;
  }
  DrainLocked();
  if (!TakePendingErrorLocked(err)) return false;
  if (version == kVaultVersion) {
    // Chunks past the end carry nothing the file holds; keeping them would let a later growth
    // read stale bytes instead of zeros.
    const uint64_t count = ChunkCountOf(plainSize, chunkSize);
    while (!cache.empty() && cache.rbegin()->first >= count) CacheDrop(std::prev(cache.end()));
    std::vector<uint64_t> dirty;
    for (const auto& [index, chunk] : cache) {
      if (chunk.dirty) dirty.push_back(index);
    }
    if (!WriteBackBatchLocked(dirty, err)) return false;
    if (!WriteHolesUpToLocked(count, err)) return false;
    if (lengthExact && !reservedPastEnd) return true;
    const uint64_t exact = ExactFileLength(plainSize, chunkSize, kV2SlotOverhead);
    const auto length = fileHandle.Size();
    // Setting the length, even the one the file has, also gives back the space reserved past it.
    if (!length || *length != exact || reservedPastEnd) {
      unsynced = true;
      DropReservedAheadLocked();
      if (!fileHandle.SetEndOfFile(exact)) {
        err = SystemFailure("截断失败: ", sys::LastWinError());
        return false;
      }
      reservedPastEnd = false;
    }
    lengthExact = true;
  }
  return true;
}

void VaultRandomAccessFile::PinTimes() {
  std::lock_guard<std::mutex> lock(mutex);
  if (fileHandle.IsOpen()) (void)fileHandle.PinTimes();
}

bool VaultRandomAccessFile::SetTimes(uint64_t creationTime, uint64_t lastAccessTime,
                                     uint64_t lastWriteTime) {
  std::lock_guard<std::mutex> lock(mutex);
  return fileHandle.IsOpen() && fileHandle.SetTimes(creationTime, lastAccessTime, lastWriteTime);
}

void VaultRandomAccessFile::Close() {
  sys::File unsyncedHandle = CloseUnsynced();
  if (unsyncedHandle.IsOpen()) (void)unsyncedHandle.Flush();
}

sys::File VaultRandomAccessFile::CloseUnsynced() {
  std::lock_guard<std::mutex> lock(mutex);
  AwaitWholeChunkReadsLocked();
  sys::File unsyncedHandle;
  if (fileHandle.IsOpen()) {
    std::string ignored;
    (void)WriteAllBackLocked(ignored);
    if (unsynced) unsyncedHandle = std::move(fileHandle);
    fileHandle.Close();
  }
  CacheClear();
  ++openings;
  advisedRandom = false;
  lastReadChunk = UINT64_MAX;
  lastReadEnd = UINT64_MAX;
  lastWriteEnd = UINT64_MAX;
  DropReservedAheadLocked();
  reservedPastEnd = false;
  unsynced = false;
  lengthExact = false;
  headerToWrite.clear();
  version = 0;
  chunkSize = 0;
  sparse = false;
  plainSize = 0;
  chunksOnDisk = 0;
  return unsyncedHandle;
}

}  // namespace tsn
