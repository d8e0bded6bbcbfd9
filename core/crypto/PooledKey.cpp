#include "core/crypto/PooledKey.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/MemoryLock.h"

namespace tsn {
namespace {

// Pages of slots, locked when they are made and kept for the life of the process.
struct SlotPool {
  std::mutex mutex;
  std::vector<uint8_t*> free;
};

// Never destroyed, so that a key that goes while the process exits still finds it.
SlotPool& ThePool() {
  static SlotPool* pool = new SlotPool();
  return *pool;
}

uint8_t* TakeSlot() {
  SlotPool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.mutex);
  if (pool.free.empty()) {
    const size_t page = sys::PageSize();
    auto* bytes = static_cast<uint8_t*>(::operator new(page, std::align_val_t(page)));
    std::memset(bytes, 0, page);
    sys::LockMemory(bytes, page);
    for (size_t offset = page; offset >= PooledKey::kSize; offset -= PooledKey::kSize) {
      pool.free.push_back(bytes + offset - PooledKey::kSize);
    }
  }
  uint8_t* slot = pool.free.back();
  pool.free.pop_back();
  return slot;
}

}  // namespace

PooledKey::PooledKey() : bytes_(TakeSlot()) {}

PooledKey::~PooledKey() {
  OPENSSL_cleanse(bytes_, kSize);
  SlotPool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.mutex);
  pool.free.push_back(bytes_);
}

}  // namespace tsn
