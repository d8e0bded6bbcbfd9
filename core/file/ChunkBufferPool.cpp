#include "core/file/ChunkBufferPool.h"

#include <algorithm>
#include <mutex>

#include "core/crypto/CryptoUtil.h"
#include "platform/MemoryPrefault.h"
#include "platform/SystemMemory.h"

namespace tsn {
namespace {

// Smaller buffers freed past the pool stay with the heap; after this many bytes of them the
// heap is asked to hand its free memory back to the system, and after this many when a file
// closes.
constexpr size_t kFreedBeforeReturn = 32u << 20;
constexpr size_t kFreedBeforeReturnAtClose = 4u << 20;

struct Pool {
  std::mutex mutex;
  std::vector<ChunkBytes> buffers;
  size_t bytes = 0;
  size_t freedSinceReturn = 0;
};

// Never destroyed, so that a file closed while the process exits still finds it.
Pool& ThePool() {
  static Pool* pool = new Pool();
  return *pool;
}

}  // namespace

ChunkBytes TakePooledBuffer(size_t size) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto it = pool.buffers.rbegin(); it != pool.buffers.rend(); ++it) {
      if (it->size() != size) continue;
      ChunkBytes buffer = std::move(*it);
      pool.buffers.erase(std::next(it).base());
      pool.bytes -= size;
      return buffer;
    }
  }
  // A new buffer's pages are made present in one go rather than faulted in one by one by the
  // first read into it.
  ChunkBytes buffer;
  buffer.reserve(size);
  sys::PrefaultMemory(buffer.data(), size);
  buffer.resize(size);
  return buffer;
}

void GivePooledBuffer(ChunkBytes buffer, size_t wipeBytes) {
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
    // A mapped buffer leaves the process as it is freed; a smaller one stays with the heap.
    if (buffer.capacity() >= kMappedApartBytes) return;  // freed on the way out
    pool.freedSinceReturn += buffer.size();
    if (pool.freedSinceReturn < kFreedBeforeReturn) return;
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
