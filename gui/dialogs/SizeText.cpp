#include "gui/dialogs/SizeText.h"

#include <charconv>

namespace tsn {
namespace {

// The digits that std::to_chars wrote (ASCII only) as UTF-16.
std::u16string Widen(const char* begin, const char* end) { return std::u16string(begin, end); }

template <typename Integer>
std::u16string IntegerText(Integer value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return Widen(digits, written.ptr);
}

// The value with one decimal, rounded to nearest. The largest count, 2^64 - 1 bytes, gives
// 17592186044416.0 MB: far below the buffer's size.
std::u16string OneDecimal(double value) {
  char digits[64];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
  return Widen(digits, written.ptr);
}

}  // namespace

std::u16string DecimalText(int64_t value) { return IntegerText(value); }
std::u16string DecimalText(uint64_t value) { return IntegerText(value); }

std::u16string FmtSizeMB(uint64_t bytes) {
  return OneDecimal(static_cast<double>(bytes) * (1.0 / 1024) * (1.0 / 1024)) + u" MB";
}

std::u16string FmtSize(uint64_t bytes) {
  constexpr uint64_t kKilobyte = 1024;
  if (bytes < kKilobyte) return IntegerText(bytes) + u" B";
  // Below a tenth of a megabyte (104857.6 bytes) the megabytes would read "0.0" or "0.1".
  constexpr uint64_t kTenthMegabyte = (kKilobyte * kKilobyte + 9) / 10;
  if (bytes < kTenthMegabyte) {
    return OneDecimal(static_cast<double>(bytes) * (1.0 / 1024)) + u" KB";
  }
  return FmtSizeMB(bytes);
}

}  // namespace tsn
