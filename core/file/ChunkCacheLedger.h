// The chunks that all open vault files of the process keep cached, in one order of use across
// the files, and the budget in bytes they share. Each file keeps its own chunks and evicts them
// itself; the ledger only says which chunk of the whole process was used longest ago, and
// whether a chunk entering some cache needs room made first.
//
// Lock order: a file's mutex, then the ledger's. The ledger only ever tries (never waits for) a
// file's mutex, and lets its own go before the file evicts anything.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace tsn {

class VaultRandomAccessFile;

// The bytes the cached chunks may hold. The process's budget is TSN_CHUNK_CACHE_MIB (MiB, at
// least 1) when set, else 256 MiB, or an eighth of the physical memory on machines where that
// is less (at least 32 MiB); the chunks get all of it but 32 MiB, which the buffers the cache
// works with take (half of a budget under 64 MiB).
uint64_t ChunkCacheBudget();
// Replaces the chunks' budget (tests, and programs that size it themselves).
void SetChunkCacheBudget(uint64_t bytes);
// Bytes the chunks cached by all files hold now: their buffers, or the pieces of those kept as
// pieces.
uint64_t ChunkCacheHeldBytes();
// Other memory the process keeps for a while within the same budget (the listings kept for the
// pages of open folders): `delta` bytes more (or fewer), which the chunks then leave room for.
void ChunkCacheChargeOther(int64_t delta);

struct ChunkCacheEntry {
  VaultRandomAccessFile* file;
  std::mutex* fileMutex;
  uint64_t index;
  uint64_t bytes;
};
using ChunkCachePosition = std::list<ChunkCacheEntry>::iterator;

// A chunk of `bytes` entered `file`'s cache: it is the most recently used one.
ChunkCachePosition ChunkCacheAdd(VaultRandomAccessFile* file, std::mutex* fileMutex,
                                 uint64_t index, uint64_t bytes);
void ChunkCacheTouch(ChunkCachePosition position);
// The chunk now holds `bytes` (a chunk kept as pieces grows, or gets its buffer).
void ChunkCacheResize(ChunkCachePosition position, uint64_t bytes);
void ChunkCacheRemove(ChunkCachePosition position);
// Whether `bytes` more would take the cache past its budget.
bool ChunkCacheNeedsRoom(uint64_t bytes);

// The chunk used longest ago after the first `passed` ones: one of `self` (whose mutex the caller
// holds), or one of another file whose mutex this call took (`locked`: the caller evicts it and
// unlocks). Chunks of files whose mutex is busy are passed over too; nullopt when none is left.
struct ChunkCacheVictim {
  VaultRandomAccessFile* file;
  std::mutex* fileMutex;
  uint64_t index;
  bool locked;
};
std::optional<ChunkCacheVictim> ChunkCacheTakeVictim(const VaultRandomAccessFile* self,
                                                     size_t passed);

}  // namespace tsn
