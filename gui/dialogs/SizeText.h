// Numbers as the dialogs write them: plain decimal, and byte counts in megabytes with one
// decimal. Independent of any locale, identical on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace tsn {

// Decimal without grouping; a negative value with a leading '-'.
std::u16string DecimalText(int64_t value);
std::u16string DecimalText(uint64_t value);
inline std::u16string DecimalText(int value) { return DecimalText(static_cast<int64_t>(value)); }

// The count in MiB with one decimal, rounded to nearest (ties to even on the exact binary
// value), followed by " MB": 12345678 gives "11.8 MB", 262144 gives "0.2 MB", 0 "0.0 MB".
std::u16string FmtSizeMB(uint64_t bytes);
// A byte count as a size a reader takes in: "N B" below 1 KB, KiB with one decimal and " KB"
// below 0.1 MB ("0.1 KB" never: 1024 bytes give "1.0 KB"), else as FmtSizeMB.
std::u16string FmtSize(uint64_t bytes);

}  // namespace tsn
