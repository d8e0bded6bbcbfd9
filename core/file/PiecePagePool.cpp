#include "core/file/PiecePagePool.h"

#include <deque>
#include <mutex>
#include <vector>

#include "platform/MemoryLock.h"
#include "platform/PageMemory.h"

namespace tsn {
namespace {

constexpr size_t kSlabPages = 256;

struct PagePool {
  std::mutex mutex;
  std::deque<uint8_t*> resident;  // let go of and still present, most recent last
  std::vector<uint8_t*> fresh;    // never used, or handed back to the system
};

// Never destroyed, so that a file closed while the process exits still finds it.
PagePool& ThePool() {
  static PagePool* pool = new PagePool();
  return *pool;
}

}  // namespace

uint8_t* TakePiecePage() {
  PagePool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (!pool.resident.empty()) {
    uint8_t* page = pool.resident.back();
    pool.resident.pop_back();
    return page;
  }
  if (pool.fresh.empty()) {
    auto* slab = static_cast<uint8_t*>(sys::MapPages(kSlabPages * kPiecePageBytes));
    if (slab == nullptr) return nullptr;
    for (size_t i = kSlabPages; i-- > 0;) pool.fresh.push_back(slab + i * kPiecePageBytes);
  }
  uint8_t* page = pool.fresh.back();
  pool.fresh.pop_back();
  return page;
}

void GivePiecePage(uint8_t* page) {
  PagePool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.resident.push_back(page);
  if (pool.resident.size() <= kResidentFreePages) return;
  uint8_t* oldest = pool.resident.front();
  pool.resident.pop_front();
  // Only whole system pages can go back; where they are larger, the page stays present.
  if (sys::PageSize() == kPiecePageBytes) sys::DiscardPages(oldest, kPiecePageBytes);
  pool.fresh.push_back(oldest);
}

}  // namespace tsn
