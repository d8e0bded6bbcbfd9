// What the seeded model tests of a mount share: their random bytes and the pick of the next
// operation by weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

namespace tsn::test {

// `length` bytes that follow from one draw of `rng` (a xorshift run).
inline std::string ModelBytes(std::mt19937_64& rng, size_t length) {
  std::string data(length, '\0');
  uint64_t x = rng() | 1;
  for (size_t i = 0; i < length; ++i) {
    if (i % 8 == 0) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    data[i] = static_cast<char>(x >> (8 * (i % 8)));
  }
  return data;
}

// Calls one of `operations` on `self`, picked by weight with one draw of `rng`.
template <typename Self, size_t N>
void CallByWeight(Self& self, std::mt19937_64& rng,
                  const std::pair<int, void (Self::*)()> (&operations)[N]) {
  int total = 0;
  for (const auto& [weight, op] : operations) total += weight;
  int pick = static_cast<int>(rng() % static_cast<uint64_t>(total));
  for (const auto& [weight, op] : operations) {
    if (pick < weight) {
      (self.*op)();
      return;
    }
    pick -= weight;
  }
}

}  // namespace tsn::test
