// Encrypted vault files: whole-file encryption and decryption, the keyless size probe, and the
// random-access file with its chunk cache that the file system, the migrator and the self test
// read and write through.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/CryptoUtil.h"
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
// for a file that is not readable, not a vault file or has an impossible length.
bool ProbePlainSize(const std::u16string& path, uint64_t& plainSize);

// One open vault file seen as a plain byte array. Up to 16 decrypted chunks are cached; changed
// chunks reach the disk, under fresh nonces, when they are evicted or the file is flushed or
// closed. Version-1 files are read-only. Every public operation holds the object's mutex for
// its whole duration, except Version() (lock-free) and WriteAtLocked / PlainSizeLocked, whose
// caller holds Mutex().
class VaultRandomAccessFile {
 public:
  struct CachedChunk {
    std::vector<uint8_t> data;  // chunkSize bytes; only the first `len` carry meaning
    uint64_t len = 0;           // valid plaintext bytes at the front of `data`
    bool dirty = false;
    std::list<uint64_t>::iterator lruPos;
  };

  static constexpr size_t kMaxCachedChunks = 16;
  // Chunks sealed or opened side by side: an eviction writes the victim together with the next
  // dirty chunks in line, and a sequential reader gets chunks read ahead.
  static constexpr size_t kBatchChunks = 4;

  VaultRandomAccessFile();
  ~VaultRandomAccessFile();
  VaultRandomAccessFile(const VaultRandomAccessFile&) = delete;
  VaultRandomAccessFile& operator=(const VaultRandomAccessFile&) = delete;

  // Opens (with `create`: opens or creates) the backing file and authenticates its header with
  // the master key; an empty file opened with `create` gets a new version-2 header.
  bool Open(const std::u16string& path, const uint8_t (&masterKey)[32], bool create,
            std::string& err);
  bool IsOpen();
  uint64_t PlainSize();
  uint64_t ChunkCount();
  uint64_t ChunkPhysicalOffset(uint64_t index);

  bool ReadAt(uint64_t offset, void* dest, uint64_t length, uint64_t& bytesRead,
              std::string& err);
  bool WriteAt(uint64_t offset, const void* src, uint64_t length, std::string& err);
  bool WriteAtLocked(uint64_t offset, const void* src, uint64_t length, std::string& err);
  bool SetSize(uint64_t newSize, std::string& err);
  bool Flush(std::string& err);
  // Writes back without reporting, closes and resets. Call Flush first to learn the outcome.
  void Close();

  // The format version: 1 or 2 while open, 0 while closed. Safe to read without the mutex.
  uint8_t Version() const { return version.load(std::memory_order_relaxed); }
  // The object's mutex, for callers that use WriteAtLocked or PlainSizeLocked.
  std::mutex& Mutex() { return mutex; }
  uint64_t PlainSizeLocked() const { return plainSize; }

 private:
  bool ReadChunk(uint64_t index, uint8_t* dest, uint64_t& length, std::string& err);
  bool ReadSlotLocked(uint64_t index, uint8_t* slot, uint64_t& length, std::string& err);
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
  void ReadAheadLocked(uint64_t first);
  void EnsureBatchSlots(size_t count);
  std::vector<uint8_t> TakeChunkBuffer();
  bool CheckWritableLocked(std::string& err) const;
  bool GrowLocked(uint64_t newSize, std::string& err);
  CachedChunk* CacheFind(uint64_t index);
  bool CacheEvictOne(std::string& err);
  CachedChunk* CacheEnsure(uint64_t index, bool load, std::string& err);
  void CacheDrop(std::map<uint64_t, CachedChunk>::iterator it);
  void CacheClear();
  bool FlushLocked(std::string& err);
  uint64_t Overhead() const;

  std::mutex mutex;
  sys::File fileHandle;
  std::u16string path;
  std::atomic<uint8_t> version{0};
  uint32_t chunkSize = 0;
  uint64_t plainSize = 0;
  uint64_t chunksOnDisk = 0;
  bool sparse = false;
  SecureBuffer fileKey;
  uint8_t v1BaseNonce[12] = {};
  std::map<uint64_t, CachedChunk> cache;
  std::list<uint64_t> lru;

  // Reused storage: one slot buffer for sealing and reading, slot buffers for the batches, and
  // the buffers of the last evicted chunks for the next chunks that enter the cache.
  std::vector<uint8_t> slotBuffer;
  std::vector<std::vector<uint8_t>> batchSlots;
  std::vector<std::vector<uint8_t>> spareChunks;
  uint64_t lastReadChunk = UINT64_MAX;  // the chunk the last read ended in
};

}  // namespace tsn
