#include "core/file/ChunkBufferPool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>

#include "platform/MemoryPrefault.h"

namespace tsn {
namespace {

struct Pool {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> buffers;
  size_t bytes = 0;
};

// Never destroyed, so that a file closed while the process exits still finds it.
Pool& ThePool() {
  static Pool* pool = new Pool();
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
  if (wipeBytes != 0) OPENSSL_cleanse(buffer.data(), std::min(wipeBytes, buffer.size()));
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.bytes + buffer.size() > kChunkBufferPoolBytes) return;  // freed on the way out
  pool.bytes += buffer.size();
  pool.buffers.push_back(std::move(buffer));
}

}  // namespace tsn
