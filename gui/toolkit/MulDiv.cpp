/*
 * Computes a × b / c in 64 bits, rounding the magnitude by adding half the divisor: 7 × 1 / 2
 * gives 4 and −7 × 1 / 2 gives −4. Results outside int give −1.
 */
#include "gui/toolkit/UiTypes.h"

namespace tsn {

int ui_mul_div(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const int64_t p = product < 0 ? -product : product;
  const int64_t d = c < 0 ? -static_cast<int64_t>(c) : c;
  const int64_t q = (p + d / 2) / d;
  const int64_t result = negative ? -q : q;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}

}  // namespace tsn
