#include "tests/fsp/posix/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace tsn::test {
namespace {

// The armed thread and how many allocations it still makes before the one that fails.
std::atomic<bool> armed{false};
std::atomic<std::thread::id> armedThread{};
std::atomic<int> remaining{0};

bool FailThisOne() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  if (armedThread.load() != std::this_thread::get_id()) return false;
  if (remaining.fetch_sub(1) != 1) return false;
  armed.store(false);
  return true;
}

}  // namespace

void FailAllocationAfter(int count) {
  armed.store(false);
  remaining.store(count);
  armedThread.store(std::this_thread::get_id());
  armed.store(count > 0);
}

void DisarmAllocationFault() { armed.store(false); }

}  // namespace tsn::test

// Allocations of the test program come from malloc and go back with free, through every plain
// form of operator new and delete (so that a checker of allocations sees each pair match; the
// aligned forms stay the library's, paired among themselves). Only the throwing single form
// fails when armed.
namespace {

void* Take(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

}  // namespace

void* operator new(std::size_t size) {
  if (tsn::test::FailThisOne()) throw std::bad_alloc();
  if (void* memory = Take(size)) return memory;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  if (void* memory = Take(size)) return memory;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }

// Not inlined, so that the compiler pairs each delete with an operator new above, not with malloc.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }

[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

[[gnu::noinline]] void operator delete[](void* memory) noexcept { std::free(memory); }

[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

[[gnu::noinline]] void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
