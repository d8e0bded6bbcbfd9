// Key slots from the locked pool: each one fresh and zero-filled, none shared while held, and
// wiped before another key gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "core/crypto/PooledKey.h"

namespace tsn::test {
namespace {

bool IsZero(const PooledKey& key) {
  return std::all_of(key.data(), key.data() + PooledKey::size(), [](uint8_t b) { return b == 0; });
}

TEST(PooledKeyTest, SlotsAreDistinctWhileHeldAndComeBackWiped) {
  // More keys than one page holds, so that the pool grows.
  std::vector<std::unique_ptr<PooledKey>> keys;
  std::set<const uint8_t*> slots;
  for (int i = 0; i < 300; ++i) {
    keys.push_back(std::make_unique<PooledKey>());
    EXPECT_TRUE(IsZero(*keys.back()));
    std::memset(keys.back()->data(), 0xA5, PooledKey::size());
    slots.insert(keys.back()->data());
  }
  EXPECT_EQ(slots.size(), keys.size()) << "no two held keys share a slot";
  for (auto it = slots.begin(); std::next(it) != slots.end(); ++it) {
    EXPECT_GE(*std::next(it) - *it, static_cast<ptrdiff_t>(PooledKey::size())) << "slots overlap";
  }
  keys.clear();
  for (int i = 0; i < 300; ++i) {
    keys.push_back(std::make_unique<PooledKey>());
    EXPECT_TRUE(IsZero(*keys.back())) << "a reused slot was wiped";
  }
}

}  // namespace
}  // namespace tsn::test
