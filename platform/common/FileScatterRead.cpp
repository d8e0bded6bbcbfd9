// The portable part of a scattered read: going on piece by piece after a short read.
#include "platform/File.h"

namespace tsn::sys {

bool File::ReadScatterRest(uint64_t offset, std::span<const ReadPiece> pieces, size_t* done) {
  size_t start = 0;  // where the piece begins, counted from `offset`
  for (const ReadPiece& piece : pieces) {
    if (*done < start) return true;  // a piece before this one ended at the end of the file
    if (*done < start + piece.length) {
      const size_t skip = *done - start;
      size_t got = 0;
      if (!ReadAt(offset + *done, static_cast<uint8_t*>(piece.data) + skip, piece.length - skip,
                  &got)) {
        return false;
      }
      *done += got;
    }
    start += piece.length;
  }
  return true;
}

}  // namespace tsn::sys
