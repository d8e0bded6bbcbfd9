// Several chunks of the random-access vault file sealed or opened side by side: the write-back
// of a run of dirty chunks, and the read-ahead of a sequential reader.
#include <algorithm>

#include "core/FileCrypto.h"
#include "core/ParallelJobs.h"
#include "core/VaultFileFormat.h"

namespace tsn {

void VaultRandomAccessFile::EnsureBatchSlots(size_t count) {
  if (batchSlots.size() < count) batchSlots.resize(count);
  for (size_t i = 0; i < count; ++i) batchSlots[i].resize(chunkSize + kV2SlotOverhead);
}

// Writes back dirty cached chunks, given in increasing index order: a few at a time are sealed
// in parallel, then written in order. Stops at the first failure; the chunks written before it
// are clean, the rest stay dirty.
bool VaultRandomAccessFile::WriteBackBatchLocked(const std::vector<uint64_t>& indices,
                                                 std::string& err) {
  struct Sealing {
    CachedChunk* chunk = nullptr;
    bool hole = false;
    bool sealed = false;
    std::string err;
  };
  for (size_t from = 0; from < indices.size(); from += kBatchChunks) {
    const size_t count = std::min(kBatchChunks, indices.size() - from);
    std::vector<Sealing> jobs(count);
    for (size_t i = 0; i < count; ++i) {
      jobs[i].chunk = &cache.find(indices[from + i])->second;
      jobs[i].hole = IsAllZero(jobs[i].chunk->data.data(), jobs[i].chunk->len);
    }
    EnsureBatchSlots(count);
    RunParallel(count, [&](size_t i) {
      if (!jobs[i].hole) {
        jobs[i].sealed = SealSlot(fileKey.data(), jobs[i].chunk->data.data(), jobs[i].chunk->len,
                                  batchSlots[i].data(), jobs[i].err);
      }
    });
    for (size_t i = 0; i < count; ++i) {
      if (!jobs[i].hole && !jobs[i].sealed) {
        err = jobs[i].err;
        return false;
      }
      const uint8_t* sealed = jobs[i].hole ? nullptr : batchSlots[i].data();
      if (!WriteBackLocked(indices[from + i], *jobs[i].chunk, err, sealed)) return false;
    }
  }
  return true;
}

// Reads the slots of up to kBatchChunks chunks from `first` on that are on disk and not cached,
// opens them in parallel and caches them. Best effort: a chunk that cannot be read or does not
// authenticate is left out, and its own load reports the failure.
void VaultRandomAccessFile::ReadAheadLocked(uint64_t first) {
  size_t count = 0;
  while (count < kBatchChunks && first + count < chunksOnDisk &&
         cache.find(first + count) == cache.end()) {
    ++count;
  }
  if (count < 2) return;
  std::string ignored;
  while (cache.size() > kMaxCachedChunks - count) {
    if (!CacheEvictOne(ignored)) return;
  }
  EnsureBatchSlots(count);
  std::vector<uint64_t> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    if (!ReadSlotLocked(first + i, batchSlots[i].data(), lengths[i], ignored)) {
      count = i;
      break;
    }
  }
  std::vector<CachedChunk> chunks(count);
  for (CachedChunk& chunk : chunks) chunk.data = TakeChunkBuffer();
  std::vector<char> opened(count, 0);
  RunParallel(count, [&](size_t i) {
    opened[i] = OpenSlot(version, fileKey.data(), v1BaseNonce, first + i, batchSlots[i].data(),
                         lengths[i], chunks[i].data.data());
  });
  for (size_t i = count; i-- > 0;) {
    if (!opened[i]) continue;
    chunks[i].len = lengths[i];
    lru.push_front(first + i);
    chunks[i].lruPos = lru.begin();
    cache.emplace(first + i, std::move(chunks[i]));
  }
}

}  // namespace tsn
