/*
 * Locks memory page by page with a reference count, so overlapping ranges lock a shared page once
 * and unlock it only when the last range over it is released. One mutex guards a map from page
 * address to count; the map is never freed. LockMemory and UnlockMemory calls must pair up with
 * the same ranges.
 */
#include "platform/MemoryLock.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace tsn::sys {
namespace {

std::mutex& CountLock() {
  static std::mutex m;
  return m;
}

std::map<uintptr_t, size_t>& PageCounts() {
  static auto* counts = new std::map<uintptr_t, size_t>();  // outlives static destructors
  return *counts;
}

template <typename Fn>
void ForEachPage(const void* data, size_t size, Fn fn) {
  const uintptr_t page = PageSize();
  // The start rounds down to the page holding the first byte, which needs a power-of-two page
  // size. For example, with page 4096, data 0x1010 and size 0x2000, the pages are 0x1000, 0x2000
  // and 0x3000, since end is 0x3010.
  const auto start = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<uintptr_t>(data) + size;
  for (uintptr_t p = start; p < end; p += page) fn(p, page);
}

}  // namespace

void LockMemory(const void* data, size_t size) {
  if (size == 0) return;
  std::lock_guard<std::mutex> guard(CountLock());
  ForEachPage(data, size, [](uintptr_t p, size_t page) {
    // Only the first count on a page locks it.
    if (PageCounts()[p]++ == 0) LockPages(reinterpret_cast<const void*>(p), page);
  });
}

void UnlockMemory(const void* data, size_t size) {
  if (size == 0) return;
  std::lock_guard<std::mutex> guard(CountLock());
  ForEachPage(data, size, [](uintptr_t p, size_t page) {
    auto it = PageCounts().find(p);
    // A page with no count is skipped, so extra unlocks do nothing to it.
    if (it == PageCounts().end()) return;
    if (--it->second == 0) {
      PageCounts().erase(it);
      UnlockPages(reinterpret_cast<const void*>(p), page);
    }
  });
}

}  // namespace tsn::sys
