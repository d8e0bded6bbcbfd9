// Key buffers for objects that come and go by the thousand (one per open vault file): 32-byte
// slots of memory locked once, page by page, and reused, so that each key costs no lock and
// unlock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsn {

class PooledKey {
 public:
  static constexpr size_t kSize = 32;

  // A zero-filled slot of the process pool.
  PooledKey();
  // Wipes the slot and gives it back.
  ~PooledKey();
  PooledKey(const PooledKey&) = delete;
  PooledKey& operator=(const PooledKey&) = delete;

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  static constexpr size_t size() { return kSize; }

 private:
  uint8_t* bytes_;
};

}  // namespace tsn
