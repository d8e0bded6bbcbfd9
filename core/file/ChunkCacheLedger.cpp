#include "core/file/ChunkCacheLedger.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/Env.h"
#include "platform/SystemMemory.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kDefaultBudget = 256 * kMiB;
constexpr uint64_t kSmallestDefault = 32 * kMiB;
// Files whose mutex is busy are passed over; the search gives up after this many.
constexpr size_t kMaxBusyFiles = 64;
// Of the process's budget, the buffers the cache works with besides its chunks (those kept for
// reuse, the free pages of chunks kept as pieces, those of write-backs and reads in progress)
// take this much; the chunks get the rest, or half of a budget not twice as large.
constexpr uint64_t kWorkingBuffers = 32 * kMiB;

uint64_t ChunkShare(uint64_t budget) {
  return budget > 2 * kWorkingBuffers ? budget - kWorkingBuffers : budget / 2;
}

uint64_t ProcessBudget() {
  if (const auto text = sys::GetEnv("TSN_CHUNK_CACHE_MIB")) {
    const std::string digits = ToUtf8(*text);
    uint64_t mib = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mib);
    if (ec == std::errc() && end == digits.data() + digits.size() && mib > 0 &&
        mib < (1ull << 44)) {
      return mib * kMiB;
    }
  }
  const uint64_t physical = sys::PhysicalMemoryBytes();
  if (physical == 0) return kDefaultBudget;
  return std::clamp(physical / 8, kSmallestDefault, kDefaultBudget);
}

struct Ledger {
  std::mutex mutex;
  std::list<ChunkCacheEntry> used;  // most recently used first
  uint64_t held = 0;
  uint64_t others = 0;  // ChunkCacheChargeOther
  uint64_t budget = ChunkShare(ProcessBudget());
};

// Never destroyed, so that a file closed while the process exits still finds it.
Ledger& TheLedger() {
  static Ledger* ledger = new Ledger();
  return *ledger;
}

}  // namespace

uint64_t ChunkCacheBudget() {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  return ledger.budget;
}

void SetChunkCacheBudget(uint64_t bytes) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.budget = bytes;
}

uint64_t ChunkCacheHeldBytes() {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  return ledger.held;
}

void ChunkCacheChargeOther(int64_t delta) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.others += static_cast<uint64_t>(delta);
}

ChunkCachePosition ChunkCacheAdd(VaultRandomAccessFile* file, std::mutex* fileMutex,
                                 uint64_t index, uint64_t bytes) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.used.push_front(ChunkCacheEntry{file, fileMutex, index, bytes});
  ledger.held += bytes;
  return ledger.used.begin();
}

void ChunkCacheTouch(ChunkCachePosition position) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.used.splice(ledger.used.begin(), ledger.used, position);
}

void ChunkCacheResize(ChunkCachePosition position, uint64_t bytes) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.held = ledger.held - position->bytes + bytes;
  position->bytes = bytes;
}

void ChunkCacheRemove(ChunkCachePosition position) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.held -= position->bytes;
  ledger.used.erase(position);
}

bool ChunkCacheNeedsRoom(uint64_t bytes) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  return ledger.held + ledger.others + bytes > ledger.budget;
}

std::optional<ChunkCacheVictim> ChunkCacheTakeVictim(const VaultRandomAccessFile* self,
                                                     size_t passed) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  size_t busy = 0;
  for (auto it = ledger.used.rbegin(); it != ledger.used.rend() && busy < kMaxBusyFiles; ++it) {
    if (passed > 0) {
      --passed;
      continue;
    }
    const bool own = it->file == self;
    if (!own && !it->fileMutex->try_lock()) {
      ++busy;
      continue;
    }
    return ChunkCacheVictim{it->file, it->fileMutex, it->index, !own};
  }
  return std::nullopt;
}

}  // namespace tsn
