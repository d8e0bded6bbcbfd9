#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/file/ChunkBufferPool.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {
namespace {

// Whether the page holding `address` belongs to the process.
bool IsMapped(const void* address) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) / page * page);
  unsigned char resident = 0;
  if (::mincore(start, 1, &resident) == 0) return true;
  return errno != ENOMEM;
}

// Chunk buffers are mapped on their own: one given back to a full pool leaves the process at
// once instead of staying with the heap.
TEST(ChunkBufferPoolTest, ABufferPastTheFullPoolLeavesTheProcess) {
  constexpr size_t kChunk = kVaultChunkSize;
  std::vector<ChunkBytes> taken;
  for (size_t i = 0; i <= kChunkBufferPoolBytes / kChunk; ++i) {
    taken.push_back(TakePooledBuffer(kChunk));
  }
  const uint8_t* last = taken.back().data();
  ASSERT_TRUE(IsMapped(last));
  for (ChunkBytes& buffer : taken) GivePooledBuffer(std::move(buffer), 0);
  EXPECT_FALSE(IsMapped(last));
}

}  // namespace
}  // namespace tsn
