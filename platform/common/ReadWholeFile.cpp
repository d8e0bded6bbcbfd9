/*
 * Reads a whole file into memory in 16 KiB blocks and gives up once the total would pass maxBytes.
 */
#include "platform/ReadOnlyFile.h"
#include "platform/WinError.h"

namespace tsn::sys {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::u16string& path, uint64_t maxBytes,
                                                  uint32_t* winErr) {
  auto file = ReadOnlyFile::Open(path, winErr);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t block[16384];
  for (;;) {
    const auto got = file->Read(block, sizeof block);
    if (!got) {
      if (winErr) *winErr = LastWinError();
      return std::nullopt;
    }
    // A read of zero bytes marks the end of the file, so an empty file gives an empty vector
    // rather than nullopt.
    if (*got == 0) return bytes;
    // The limit is checked before appending, so a file of exactly maxBytes succeeds.
    if (bytes.size() + *got > maxBytes) {
      if (winErr) *winErr = kErrInsufficientBuffer;
      return std::nullopt;
    }
    bytes.insert(bytes.end(), block, block + *got);
  }
}

}  // namespace tsn::sys
