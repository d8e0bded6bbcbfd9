// Chunk-sized buffers kept for reuse across the open vault files of the process, so that a file
// opened after another one closed does not fault in fresh memory for its cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/SystemMemory.h"

namespace tsn {

// Blocks of this size and more (the chunk and slot buffers of all but small files) are mapped
// on their own, apart from the heap, so that one freed past the pool leaves the process at once:
// in the heap it could stay held among the smaller blocks of the names and folders a mount
// keeps. Only these buffers are mapped so; the heap's own settings stay as they are, so the
// large blocks that others allocate per request (a read's reply) are reused from the heap.
constexpr size_t kMappedApartBytes = 512u << 10;

// The allocator of chunk and slot buffers: large blocks mapped apart, small ones from the heap.
template <class T>
struct ChunkBufferAllocator {
  using value_type = T;
  ChunkBufferAllocator() = default;
  template <class U>
  ChunkBufferAllocator(const ChunkBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMappedApartBytes) return static_cast<T*>(::operator new(bytes));
    void* block = sys::MapBlock(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMappedApartBytes) {
      ::operator delete(block);
    } else {
      sys::UnmapBlock(block, bytes);
    }
  }
  // A buffer's bytes are left as they come rather than zeroed: a new mapped block is zeros
  // already, and what a buffer holds past the bytes put in it carries no meaning (a pooled one
  // keeps whatever it held last).
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ChunkBufferAllocator<U>&) const noexcept {
    return true;
  }
};

// A chunk or slot buffer.
using ChunkBytes = std::vector<uint8_t, ChunkBufferAllocator<uint8_t>>;

// The pool holds at most this many bytes; buffers given beyond it are freed.
constexpr size_t kChunkBufferPoolBytes = 16u << 20;

// A buffer of exactly `size` bytes: a pooled one (its contents left over) or a new one.
ChunkBytes TakePooledBuffer(size_t size);

// Keeps `buffer` for a later TakePooledBuffer of its size, or frees it when the pool is full.
// Its first `wipeBytes` bytes (those that may have held plaintext; at most its size) are
// cleared first either way.
void GivePooledBuffer(ChunkBytes buffer, size_t wipeBytes);

// Hands the memory of the buffers freed past the pool back to the system when a few MiB of them
// were freed since it last was (GivePooledBuffer does so after 32 MiB): for a file that closed.
void ReturnFreedBuffers();

}  // namespace tsn
