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

}  // namespace

std::u16string DecimalText(int64_t value) { return IntegerText(value); }
std::u16string DecimalText(uint64_t value) { return IntegerText(value); }

std::u16string FmtSizeMB(uint64_t bytes) {
  const double megabytes = static_cast<double>(bytes) * (1.0 / 1024) * (1.0 / 1024);
  // The largest count, 2^64 - 1, gives 17592186044416.0: far below the buffer's size.
  char digits[64];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, megabytes, std::chars_format::fixed, 1);
  return Widen(digits, written.ptr) + u" MB";
}

}  // namespace tsn
