// The pages that chunks kept as pieces hold their written bytes in: kPiecePageBytes each, from
// slabs mapped outside the heap (sys::MapPages), so that pages coming and going by the
// thousand leave no holes among the heap's chunk buffers. A page let go of is taken again most
// recently freed first; beyond kResidentFreePages of them, the oldest have their memory handed
// back to the system (their addresses stay with the pool).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsn {

inline constexpr size_t kPiecePageBytes = 4096;
inline constexpr size_t kResidentFreePages = 1024;

// A page, or null when the system has no memory left. Its bytes carry no meaning.
uint8_t* TakePiecePage();
// Gives a page back (the caller wiped what it held).
void GivePiecePage(uint8_t* page);

}  // namespace tsn
