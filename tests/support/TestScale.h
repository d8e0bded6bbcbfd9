// How many rounds the heaviest tests of the storage engine run. Under a sanitizer every memory
// access is checked and the engine runs ten times slower or more, so there they repeat the same
// steps fewer times (the same races, limits and mixes of operations, fewer rounds of them); the
// native build runs them whole.
#pragma once

#include <algorithm>

namespace tsn::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerRoundsDivisor = 4;
#else
inline constexpr int kSanitizerRoundsDivisor = 1;
#endif

// `full` rounds natively, a quarter of them (at least one) under a sanitizer.
constexpr int HeavyRounds(int full) { return std::max(1, full / kSanitizerRoundsDivisor); }

}  // namespace tsn::test
