#include "core/file/ChunkBufferPool.h"

#include <algorithm>
#include <mutex>

#include "core/crypto/CryptoUtil.h"
#include "platform/MemoryPrefault.h"
#include "platform/SystemMemory.h"

namespace tsn {
namespace {

// Buffers of this size and more (the chunk and slot buffers of all but small files) are mapped
// apart from the heap, so that one freed past the pool leaves the process at once: in the heap
// they stayed held among the smaller blocks of the names and folders a mount keeps.
constexpr size_t kMappedApartBytes = 512u << 10;

// Smaller buffers freed past the pool stay with the heap; after this many bytes of them the
// heap is asked to hand its free memory back to the system, and after this many when a file
// closes.
constexpr size_t kFreedBeforeReturn = 32u << 20;
constexpr size_t kFreedBeforeReturnAtClose = 4u << 20;

struct Pool {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> buffers;
  size_t bytes = 0;
  size_t freedSinceReturn = 0;
};

// Never destroyed, so that a file closed while the process exits still finds it.
Pool& ThePool() {
  static Pool* pool = [] {
    sys::MapLargeBlocksApart(kMappedApartBytes);
    return new Pool();
  }();
  return *pool;
}

}  // namespace

std::vector<uint8_t> TakePooledBuffer(size_t size) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto it = pool.buffers.rbegin(); it != pool.buffers.rend(); ++it) {
      if (it->size() != size) continue;
      std::vector<uint8_t> buffer = std::move(*it);
      pool.buffers.erase(std::next(it).base());
      pool.bytes -= size;
      return buffer;
    }
  }
  // A new buffer's pages are made present in one go rather than faulted in by the zeroing.
  std::vector<uint8_t> buffer;
  buffer.reserve(size);
  sys::PrefaultMemory(buffer.data(), size);
  buffer.resize(size);
  return buffer;
}

void GivePooledBuffer(std::vector<uint8_t> buffer, size_t wipeBytes) {
  if (buffer.empty()) return;
  WipeBytes(buffer.data(), std::min(wipeBytes, buffer.size()));
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.bytes + buffer.size() <= kChunkBufferPoolBytes) {
      pool.bytes += buffer.size();
      pool.buffers.push_back(std::move(buffer));
      return;
    }
    pool.freedSinceReturn += buffer.size();
    if (pool.freedSinceReturn < kFreedBeforeReturn) return;  // freed on the way out
    pool.freedSinceReturn = 0;
  }
  buffer = {};
  sys::ReturnFreeHeapMemory();
}

void ReturnFreedBuffers() {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.freedSinceReturn < kFreedBeforeReturnAtClose) return;
    pool.freedSinceReturn = 0;
  }
  sys::ReturnFreeHeapMemory();
}

}  // namespace tsn
