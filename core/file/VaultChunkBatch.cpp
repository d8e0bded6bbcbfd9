// Several chunks of the random-access vault file sealed side by side: the write-back of a run of
// dirty chunks on eviction and flush, adjacent stored slots in one write.
#include <algorithm>

#include "core/file/FileCrypto.h"
#include "core/file/ParallelJobs.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {

// Writes back dirty cached chunks, given in increasing index order: a few at a time are sealed
// in parallel, then written in order. Stops at the first failure; the chunks written before it
// are clean, the rest stay dirty. No background job may be in flight.
bool VaultRandomAccessFile::WriteBackBatchLocked(const std::vector<uint64_t>& indices,
                                                 std::string& err) {
  std::vector<ChunkBytes> slots;
  for (size_t i = 0; i < std::min(kBatchChunks, indices.size()); ++i) {
    slots.push_back(TakeSlotBuffer());
  }
  const bool ok = WriteBackRunsLocked(indices, slots, err);
  for (auto& slot : slots) GiveSlotBuffer(std::move(slot));
  return ok;
}

bool VaultRandomAccessFile::WriteBackRunsLocked(const std::vector<uint64_t>& indices,
                                                std::vector<ChunkBytes>& slots,
                                                std::string& err) {
  struct Sealing {
    CachedChunk* chunk = nullptr;
    const uint8_t* plain = nullptr;
    ChunkBytes merged;  // see WriteBackPlainLocked
    bool hole = false;
    bool sealed = false;
    std::string err;
  };
  for (size_t from = 0; from < indices.size(); from += kBatchChunks) {
    const size_t count = std::min(kBatchChunks, indices.size() - from);
    std::vector<Sealing> jobs(count);
    struct GiveBack {
      VaultRandomAccessFile* file;
      std::vector<Sealing>& jobs;
      ~GiveBack() {
        for (auto& job : jobs) file->GiveChunkBuffer(std::move(job.merged));
      }
    } giveBack{this, jobs};
    for (size_t i = 0; i < count; ++i) {
      Sealing& job = jobs[i];
      job.chunk = &cache.find(indices[from + i])->second;
      job.plain = WriteBackPlainLocked(indices[from + i], *job.chunk, job.merged, err);
      if (job.plain == nullptr) return false;
      job.hole = IsAllZero(job.plain, job.chunk->len);
    }
    RunParallel(count, [&](size_t i) {
      if (!jobs[i].hole) {
        jobs[i].sealed = SealSlot(fileKey.data(), jobs[i].plain, jobs[i].chunk->len,
                                  slots[i].data(), jobs[i].err);
      }
    });
    for (size_t i = 0; i < count;) {
      if (!jobs[i].hole && !jobs[i].sealed) {
        err = jobs[i].err;
        return false;
      }
      // Sealed slots side by side over stored ones go out in one write: each chunk but the last
      // of a run is whole, so that the next slot starts where its slot ends.
      size_t run = 1;
      if (jobs[i].sealed && InPlaceLocked(indices[from + i], *jobs[i].chunk)) {
        while (i + run < count && jobs[i + run].sealed &&
               indices[from + i + run] == indices[from + i + run - 1] + 1 &&
               jobs[i + run - 1].chunk->len == chunkSize &&
               InPlaceLocked(indices[from + i + run], *jobs[i + run].chunk)) {
          ++run;
        }
      }
      if (run > 1) {
        std::vector<sys::File::Piece> pieces;
        for (size_t k = i; k < i + run; ++k) {
          pieces.push_back({slots[k].data(), jobs[k].chunk->len + kV2SlotOverhead});
        }
        if (!fileHandle.WriteGatherAt(SlotOffset(indices[from + i], chunkSize, kV2SlotOverhead),
                                      pieces)) {
          err = SystemFailure("写入密文块失败: ", sys::LastWinError());
          return false;
        }
        for (size_t k = i; k < i + run; ++k) {
          jobs[k].chunk->reserved = jobs[k].chunk->len;  // a sealed slot holds its space
          jobs[k].chunk->dirty = false;
        }
        i += run;
        continue;
      }
      const uint8_t* sealed = jobs[i].hole ? nullptr : slots[i].data();
      if (!WriteBackLocked(indices[from + i], *jobs[i].chunk, err, sealed)) return false;
      ++i;
    }
  }
  return true;
}

// A chunk whose sealed slot overwrites a stored slot of the same length in place: writing it
// back takes that one positioned write and nothing else (no holes below it, no extension).
bool VaultRandomAccessFile::InPlaceLocked(uint64_t index, const CachedChunk& chunk) const {
  return index < chunksOnDisk && index < ChunkCountOf(plainSize, chunkSize) &&
         chunk.len == LogicalChunkLenLocked(index);
}

}  // namespace tsn
