// Chunk-sized buffers kept for reuse across the open vault files of the process, so that a file
// opened after another one closed does not fault in fresh memory for its cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsn {

// The pool holds at most this many bytes; buffers given beyond it are freed.
constexpr size_t kChunkBufferPoolBytes = 16u << 20;

// A buffer of exactly `size` bytes: a pooled one (its contents left over) or a new one.
std::vector<uint8_t> TakePooledBuffer(size_t size);

// Keeps `buffer` for a later TakePooledBuffer of its size, or frees it when the pool is full.
// Its first `wipeBytes` bytes (those that may have held plaintext; at most its size) are
// cleared first either way.
void GivePooledBuffer(std::vector<uint8_t> buffer, size_t wipeBytes);

// Hands the memory of the buffers freed past the pool back to the system when a few MiB of them
// were freed since it last was (GivePooledBuffer does so after 32 MiB): for a file that closed.
void ReturnFreedBuffers();

}  // namespace tsn
