// Encrypted vault files: whole-file encryption and decryption, the keyless size probe, and the
// random-access file with its chunk cache that the file system, the migrator and the self test
// read and write through.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/PooledKey.h"
#include "core/file/ChunkBufferPool.h"
#include "core/file/ChunkCacheLedger.h"
#include "core/file/PiecePagePool.h"
#include "core/file/SlotReading.h"
#include "platform/File.h"

namespace tsn {

// Encrypts a plain file into a new version-2 vault file at `cipherPath`. The target changes
// only by the final move of "<cipherPath>.tmp" over it; a failed run removes the temporary file.
bool EncryptVaultFile(const std::u16string& plainPath, const std::u16string& cipherPath,
                      const uint8_t (&masterKey)[32], std::string& err);

// Decrypts a version-1 or version-2 vault file into `plainPath`, the same way through
// "<plainPath>.tmp".
bool DecryptVaultFile(const std::u16string& cipherPath, const std::u16string& plainPath,
                      const uint8_t (&masterKey)[32], std::string& err);

// The plain size of a vault file from its header fields and its length, without a key. False
// for a file that is not readable, not a vault file or has an impossible length; `failure`
// (optional) then gets the Windows error of the system call that failed (never kErrSuccess), or
// kErrSuccess where the file was read and is no vault file of a possible length (damage).
bool ProbePlainSize(const std::u16string& path, uint64_t& plainSize, uint32_t* failure = nullptr);
// The same for a file already open for reading, from its length after the header was read;
// `after` (optional) gets what the file is at that time, the length it was probed with.
bool ProbePlainSize(sys::File& file, uint64_t& plainSize,
                    std::optional<sys::EntryInfo>* after = nullptr, uint32_t* failure = nullptr);
// Opens the file at `path` for ProbePlainSize and starts reading its header into the system's
// cache without waiting for it, so that the headers of many files are read in one go.
std::optional<sys::File> OpenHeaderAhead(const std::u16string& path);

struct ChunkJob;
struct ChunkJobQueue;

// One open vault file seen as a plain byte array. Decrypted chunks are cached in the process-wide
// budget of core/file/ChunkCacheLedger.h, least recently used across all open files first (a
// sequential reader or writer keeps only its last kStreamChunks); changed chunks reach the disk,
// under fresh nonces, when they are evicted or the file is flushed or closed. A chunk evicted for
// another file's sake that cannot be written back stays cached and dirty, and its failure is
// reported like that of a background write. Version-1 files are read-only. Every public
// operation holds the object's mutex for its whole duration, except Version() (lock-free), WriteAtLocked / PlainSizeLocked, whose
// caller holds Mutex(), and ReadAt, which lets it go while it waits for a chunk read ahead,
// while it reads a chunk that was not (cached meanwhile as one being read ahead), while it
// reads a whole chunk that is not cached straight into the caller's buffer (nothing cached: a
// slot changed meanwhile fails to open and is read again the ordinary way), and while it
// copies a large part of a chunk out (the chunk is pinned: nothing changes, evicts or reuses
// its buffer until the copy is over). Jobs for the helpers are handed over without the mutex.
//
// Sequential access runs partly on the helper threads of core/file/ParallelJobs.h: a chunk that a
// sequential write completes is sealed and written in the background while the caller goes on
// (write-behind), and a sequential reader gets the next chunks read and opened ahead. A chunk
// with a job in flight stays cached and is not changed until its job is over. A failed
// background write leaves its chunk dirty; the next eviction or Flush reports it.
// A chunk whose stored bytes are overwritten from its start is not read first: only the
// written range is kept until the rest is needed (a read of it, or the write-back), so a
// damaged stored chunk fails that read or write-back rather than the write. Small writes
// scattered over stored chunks not cached are kept the same way, as pieces without a chunk
// buffer, so that random writes into a file larger than the cache neither read nor seal a
// chunk per write.
// Memory: the cached chunks of all files stay within the budget (a soft bound: a chunk enters
// anyway when every other one is busy). Besides them a file holds slot buffers only while they
// are in use: at most kMaxJobs for its background writes (fewer for legacy files of larger
// chunks), kBatchChunks while it writes a batch back, and one for each write of a chunk in
// progress; a chunk is read straight into its own buffer. Buffers let go of return to a
// process-wide pool (core/file/ChunkBufferPool.h) that the next ones come from; chunk buffers
// are wiped as far as they held plaintext when they leave the cache.
class VaultRandomAccessFile {
 public:
  // A page of a chunk kept as pieces: the bytes written into [from, to) of it.
  struct PiecePageRelease {
    void operator()(uint8_t* page) const { GivePiecePage(page); }
  };
  struct PiecePage {
    std::unique_ptr<uint8_t, PiecePageRelease> bytes;
    uint32_t from = 0;
    uint32_t to = 0;
  };
  struct CachedChunk {
    ChunkBytes data;  // chunkSize bytes; only the first `len` carry meaning
    uint64_t len = 0;           // valid plaintext bytes at the front of `data`
    bool dirty = false;
    // False while the stored bytes are not read: `data` then holds meaning only in
    // [writtenFrom, writtenTo), the rest of the first `len` bytes is on disk.
    bool loaded = true;
    uint64_t writtenFrom = 0;
    uint64_t writtenTo = 0;
    // A chunk that small writes scattered about entered without reading it has no buffer
    // (`data` empty, `loaded` false): it keeps only what was written, in pages of kPieceUnit
    // bytes by their number in the chunk, until a read beyond them or the write-back needs the
    // stored bytes. It counts in the budget for its pages alone.
    std::map<uint32_t, PiecePage> pieces;
    // A chunk read at a random place is kept as its ciphertext, its tag checked over all of it,
    // and a read decrypts only the range it asks for: `data` then holds the ciphertext of its
    // first `len` bytes, sealed under `nonce`. Whatever changes it or writes it back decrypts
    // it in place first (PlainLocked); it is clean until then.
    bool cipher = false;
    uint8_t nonce[kGcmNonceSize] = {};
    // Plaintext bytes of the slot known to have disk space: reserved for a write, or held by
    // the sealed slot the chunk was read from or written to.
    uint64_t reserved = 0;
    std::shared_ptr<ChunkJob> job;  // a background write-back or read of this chunk
    uint32_t copies = 0;  // ReadAt copies out of `data` in progress, guarded by copyMutex
    std::list<uint64_t>::iterator lruPos;
    ChunkCachePosition ledgerPos;  // its place in the process-wide order of use
  };

  // Chunks a sequential reader or writer keeps cached: its older ones go first, whatever the
  // budget, so that streaming through a big file does not push the other files' chunks out.
  static constexpr size_t kStreamChunks = 16;
  // Chunks sealed or opened side by side: an eviction writes the victim together with the next
  // dirty chunks in line.
  static constexpr size_t kBatchChunks = 4;
  // Background jobs in flight per file, and the chunks a sequential reader gets read ahead.
  static constexpr size_t kMaxJobs = 8;
  static constexpr size_t kReadAheadChunks = 8;
  // A chunk kept as pieces takes writes of less than kPieceWriteBytes, in pages of kPieceUnit
  // (core/file/PiecePagePool.h). It is read (and then cached whole) once it would need more
  // than kMaxPiecePages, or a write leaves a gap inside a page.
  static constexpr uint64_t kPieceWriteBytes = 65536;
  static constexpr uint32_t kPieceUnit = kPiecePageBytes;
  static constexpr size_t kMaxPiecePages = 128;

  VaultRandomAccessFile();
  ~VaultRandomAccessFile();
  VaultRandomAccessFile(const VaultRandomAccessFile&) = delete;
  VaultRandomAccessFile& operator=(const VaultRandomAccessFile&) = delete;

  // The operations that can fail on the backing file give the Windows error number behind a
  // failure in `winErr` (optional; 0 when no system call failed, as for an authentication
  // failure), so that a full disk can be told from damage.
  //
  // Opens (with `create`: opens or creates) the backing file and authenticates its header with
  // the master key. An empty file (a create cut short by a crash) opens as an empty file with a
  // new version-2 header: written at once with `create`, else before its first change.
  bool Open(const std::u16string& path, const uint8_t (&masterKey)[32], bool create,
            std::string& err, uint32_t* winErr = nullptr);
  bool IsOpen();
  uint64_t PlainSize();
  // The backing file's entry as its own handle tells it (wherever the file was moved meanwhile),
  // and the plain size, read under one hold of the mutex. Nothing while closed, or when the
  // handle cannot tell.
  std::optional<sys::EntryInfo> BackingInfo(uint64_t& plainSizeNow);
  uint64_t ChunkCount();
  uint64_t ChunkPhysicalOffset(uint64_t index);

  // A Close, or an Open, that comes while the read has let the mutex go fails the read as on a
  // closed file: it never ends short for it, nor goes on in another file.
  bool ReadAt(uint64_t offset, void* dest, uint64_t length, uint64_t& bytesRead,
              std::string& err);
  // A write or growth reserves the disk space of the chunks it changes before it changes
  // anything: what the disk cannot keep fails here (kErrDiskFull, kErrFileTooLarge), not at
  // the write-back.
  bool WriteAt(uint64_t offset, const void* src, uint64_t length, std::string& err,
               uint32_t* winErr = nullptr);
  bool WriteAtLocked(uint64_t offset, const void* src, uint64_t length, std::string& err,
                     uint32_t* winErr = nullptr);
  bool SetSize(uint64_t newSize, std::string& err, uint32_t* winErr = nullptr);
  // Writes every changed chunk back and gives the backing file its exact length, without
  // syncing the disk.
  bool WriteBack(std::string& err, uint32_t* winErr = nullptr);
  // WriteBack, then the data is synced to the disk.
  bool Flush(std::string& err, uint32_t* winErr = nullptr);
  // Writes back without reporting, closes and resets. Call Flush first to learn the outcome.
  void Close();
  // The backing file was moved while open (a rename of its entry): damage found from now on is
  // told under `newPath`. Takes no lock but the path's own, so that a caller may hold its own.
  void Moved(std::u16string newPath) noexcept;
  // Keeps the backing file's times, as they are now, when the backing handle closes
  // (sys::File::PinTimes): for a time set through another handle while this one is open.
  void PinTimes();
  // Sets the backing file's times through its open handle (sys::File::SetTimes); false when no
  // handle is open or the call fails, and the caller then sets them by the entry's path.
  bool SetTimes(uint64_t creationTime, uint64_t lastAccessTime, uint64_t lastWriteTime);
  // Close without the disk sync: writes back without reporting, resets, and hands over the
  // backing handle when something reached the file since its last sync (the caller syncs it),
  // else a closed handle. Call WriteBack first to learn the outcome.
  sys::File CloseUnsynced();

  // The format version: 1 or 2 while open, 0 while closed. Safe to read without the mutex.
  uint8_t Version() const { return version.load(std::memory_order_relaxed); }
  // The object's mutex, for callers that use WriteAtLocked or PlainSizeLocked.
  std::mutex& Mutex() { return mutex; }
  // Hands the background jobs that WriteAtLocked started to the helper threads: its callers
  // call it once they have let Mutex() go (the other operations do it themselves). A job not
  // handed over yet still runs once anything waits for it.
  void PostJobs();
  uint64_t PlainSizeLocked() const { return plainSize; }

 private:
  // `sealed` (optional): the slot was sealed, not a hole.
  bool ReadChunk(uint64_t index, uint8_t* dest, uint64_t& length, std::string& err,
                 bool* sealed = nullptr);
  SlotSource SlotSourceLocked(uint64_t index) const;
  bool WriteChunk(uint64_t index, const uint8_t* plaintext, uint64_t length, std::string& err);
  bool WriteSealedLocked(uint64_t index, const uint8_t* slot, uint64_t length, std::string& err);
  uint64_t LogicalChunkLenLocked(uint64_t index) const;
  bool ZeroRangeLocked(uint64_t offset, uint64_t length, std::string& err);
  bool WriteHoleChunkLocked(uint64_t index, std::string& err);
  bool WriteHolesUpToLocked(uint64_t end, std::string& err);
  bool WriteBackLocked(uint64_t index, CachedChunk& chunk, std::string& err,
                       const uint8_t* sealed = nullptr);
  bool WriteSlotLocked(uint64_t index, CachedChunk& chunk, std::string& err,
                       const uint8_t* sealed = nullptr);
  bool WriteBackBatchLocked(const std::vector<uint64_t>& indices, std::string& err);
  bool WriteBackRunsLocked(const std::vector<uint64_t>& indices,
                           std::vector<ChunkBytes>& slots, std::string& err);
  bool InPlaceLocked(uint64_t index, const CachedChunk& chunk) const;
  void ReadAheadLocked(uint64_t first);
  bool ReadHereLocked(std::unique_lock<std::mutex>& lock, uint64_t index);
  bool ReadWholeChunkLocked(std::unique_lock<std::mutex>& lock, uint64_t index, uint64_t end,
                            uint8_t* out, uint64_t& length);
  void AwaitWholeChunkReadsLocked();
  bool StartReadLocked(uint64_t index, std::function<void()>* runHere);
  void PostJobsLocked();
  void PostJobsUnlocked(std::unique_lock<std::mutex>& lock);
  bool AwaitReadAheadLocked(std::unique_lock<std::mutex>& lock, uint64_t index);
  bool PlainLocked(CachedChunk& chunk, std::string& err);
  bool CopyOutLocked(std::unique_lock<std::mutex>& lock, CachedChunk& chunk, uint64_t from,
                     uint64_t length, uint8_t* out);
  void AwaitCopiesLocked(CachedChunk& chunk);
  ChunkBytes TakeChunkBuffer();
  std::optional<ChunkBytes> MakeRoomForReadLocked(uint64_t len);
  void GiveChunkBuffer(ChunkBytes buffer);
  ChunkBytes TakeSlotBuffer();
  void GiveSlotBuffer(ChunkBytes slot);
  uint64_t HeldBytesLocked();
  size_t MaxJobsLocked() const;
  bool LoadRestLocked(uint64_t index, CachedChunk& chunk, std::string& err);
  bool WritePieceLocked(uint64_t index, uint64_t inChunk, const uint8_t* src, uint64_t n,
                        bool& kept, std::string& err);
  bool StoredSealedLocked(uint64_t index);
  const uint8_t* WriteBackPlainLocked(uint64_t index, CachedChunk& chunk,
                                      ChunkBytes& merged, std::string& err);
  bool MergePiecesLocked(uint64_t index, const CachedChunk& chunk, ChunkBytes& out,
                         std::string& err);
  static bool PiecesTake(const CachedChunk& chunk, uint64_t at, uint64_t n);
  static bool AddPieces(CachedChunk& chunk, uint64_t at, const uint8_t* src, uint64_t n);
  static bool CopyPieces(const CachedChunk& chunk, uint64_t at, uint64_t n, uint8_t* out);
  static void DropPieces(CachedChunk& chunk);
  static uint64_t PiecesFootprint(const CachedChunk& chunk);
  void WriteBehindLocked(uint64_t index, CachedChunk& chunk);
  void StartJobLocked(uint64_t index, CachedChunk& chunk, bool write,
                      std::function<void()>* runHere = nullptr);
  void FinishJobLocked(uint64_t index);
  bool SettleLocked(uint64_t index);
  void ReapLocked();
  void DrainLocked();
  bool TakePendingErrorLocked(std::string& err);
  bool EvictCleanLocked();
  bool CheckWritableLocked(std::string& err) const;
  bool WriteHeaderLocked(std::string& err);
  bool GrowLocked(uint64_t newSize, std::string& err);
  bool ReserveLocked(uint64_t offset, uint64_t end, std::string& err);
  bool ReserveSlotsLocked(uint64_t first, uint64_t last, uint64_t newSize, std::string& err,
                          bool appending = false);
  bool ReserveRangeLocked(uint64_t start, uint64_t plainBytes, std::string& err,
                          bool appending = false);
  // Forgets the space reserved ahead, after anything that may have given some of it back.
  void DropReservedAheadLocked() { aheadFrom = aheadTo = 0; }
  // The message of a failed system call, whose Windows error the operation then reports.
  std::string SystemFailure(const char* prefix, uint32_t code);
  bool WriteAllBackLocked(std::string& err);
  CachedChunk* CacheFind(uint64_t index);
  bool CacheEvictOne(std::string& err);
  std::vector<uint64_t> DirtyBatchLocked(uint64_t victim);
  bool MakeRoomLocked(std::string& err, bool cleanOnly = false, uint64_t bytes = 0);
  bool EvictChunkLocked(uint64_t index);
  bool JobDoneLocked(const ChunkJob& job);
  CachedChunk* CacheEnsure(uint64_t index, bool load, std::string& err);
  void CacheDrop(std::map<uint64_t, CachedChunk>::iterator it);
  void CacheClear();
  bool FlushLocked(std::string& err);
  uint64_t Overhead() const;

  std::mutex mutex;
  // Pins of chunks being copied out without `mutex`: taken with `mutex` held, given back without.
  std::mutex copyMutex;
  std::condition_variable copyDone;
  // Reads of whole chunks straight into a caller's buffer in progress (ReadWholeChunkLocked),
  // guarded by copyMutex: the handle and the key stay as they are until they are over.
  uint32_t wholeChunkReads = 0;
  sys::File fileHandle;
  // The backing path, for the damage lines; guarded by pathMutex alone (Moved).
  std::mutex pathMutex;
  std::u16string path;
  std::atomic<uint8_t> version{0};
  // Counts the opens and closes of the object: a read that let the mutex go finds it changed
  // when the file was closed (or another one opened) meanwhile.
  uint64_t openings = 0;
  uint32_t chunkSize = 0;
  uint64_t plainSize = 0;
  uint64_t chunksOnDisk = 0;
  bool sparse = false;
  PooledKey fileKey;  // locked memory from the process pool
  uint8_t v1BaseNonce[12] = {};
  std::map<uint64_t, CachedChunk> cache;
  std::list<uint64_t> lru;

  // The current operation reads or writes sequentially: the cache then keeps only kStreamChunks
  // of this file's chunks.
  bool streaming = false;
  // The most plaintext bytes a chunk buffer of this file may hold (HeldBytesLocked).
  uint64_t heldBytes = 0;
  // The backing file was last advised to be read at scattered places (File::AdviseRandomAccess):
  // a random reader's chunk reads then bring nothing else in from the disk.
  bool advisedRandom = false;
  uint64_t lastReadChunk = UINT64_MAX;  // the chunk the last read ended in
  uint64_t lastReadEnd = UINT64_MAX;    // where the last read ended
  uint64_t lastWriteEnd = UINT64_MAX;   // where the last write ended
  // Space an appending writer reserved for the slots it writes next, [aheadFrom, aheadTo) of the
  // backing file: writes inside it need no call of their own. Forgotten when a cut or a hole may
  // have given some of it back; what lies past the file's end is given back at the next
  // write-back of the whole file (`reservedPastEnd`).
  uint64_t aheadFrom = 0;
  uint64_t aheadTo = 0;
  bool reservedPastEnd = false;
  // Something may have reached the backing file since its last successful flush to disk; a file
  // only read, or flushed twice in a row, is not synced again.
  bool unsynced = false;
  // The backing file is known to have the exact length of plainSize, with nothing written or cut
  // since that was last seen: a write-back then has no length to check. Each write and size
  // change clears it.
  bool lengthExact = false;
  // The new header of a file found empty (a create cut short) and opened without create: it is
  // written before the first change, and the file stays empty on disk until then.
  std::vector<uint8_t> headerToWrite;

  // Background jobs in the order they were started, the queue their completions and positioned
  // writes meet in, and the first failure of a background write not yet reported.
  std::deque<uint64_t> jobOrder;
  // Jobs started and not yet handed to the helpers: handing one over can take a while (a helper
  // woken on this core may run first), so it is done without the mutex where possible.
  std::vector<std::function<void()>> unposted;
  std::shared_ptr<ChunkJobQueue> jobQueue;
  std::string pendingError;
  uint32_t pendingFailure = 0;
  // The Windows error of the current operation's failure (0: none from a system call).
  uint32_t failure = 0;
};

}  // namespace tsn
