// Sets the process-wide chunk cache budget for one test and restores it afterwards.
#pragma once

#include <cstdint>

#include "core/file/ChunkCacheLedger.h"

namespace tsn::test {

class ScopedChunkCacheBudget {
 public:
  explicit ScopedChunkCacheBudget(uint64_t bytes) : saved_(ChunkCacheBudget()) {
    SetChunkCacheBudget(bytes);
  }
  ~ScopedChunkCacheBudget() { SetChunkCacheBudget(saved_); }
  ScopedChunkCacheBudget(const ScopedChunkCacheBudget&) = delete;
  ScopedChunkCacheBudget& operator=(const ScopedChunkCacheBudget&) = delete;

 private:
  uint64_t saved_;
};

}  // namespace tsn::test
