/*
 * Builds a minimal PNG in memory from a BGRA pixel buffer. Each row is given filter byte 0, the
 * pixels are reordered to RGB or RGBA, and the whole image is deflated in one zlib call. The IHDR,
 * one IDAT and IEND chunks each go out with a big-endian length and a CRC-32.
 */
#include "tests/support/PngWriter.h"

#include <zlib.h>

namespace tsn::test {
namespace {

// Most significant byte first, so 300 gives 00 00 01 2C.
void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts only `data`, while the CRC covers the four type bytes together with the data.
void PutChunk(std::string& out, const char type[4], const std::string& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBe32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                         static_cast<uInt>(body.size()))));
}

}  // namespace

std::string EncodePng(const std::vector<uint8_t>& bgra, int width, int height, bool withAlpha) {
  // Also returns empty for a zero or negative size, or for a buffer shorter than width × height ×
  // 4 bytes.
  if (width <= 0 || height <= 0 || bgra.size() < size_t(width) * size_t(height) * 4) return {};
  // Each row: filter type 0 (none), then R G B (A).
  const size_t samples = withAlpha ? 4 : 3;
  std::string raw;
  // Each row takes one filter byte plus 3 or 4 bytes a pixel, so a 2 × 1 image without alpha needs
  // 7 bytes.
  raw.reserve(size_t(height) * (size_t(width) * samples + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    // The source rows always step 4 bytes a pixel, even when alpha is dropped.
    const uint8_t* row = bgra.data() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      raw += static_cast<char>(row[x * 4 + 2]);
      raw += static_cast<char>(row[x * 4 + 1]);
      raw += static_cast<char>(row[x * 4 + 0]);
      if (withAlpha) raw += static_cast<char>(row[x * 4 + 3]);
    }
  }
  // compressBound gives room for the worst case, and compress2 then lowers packedSize to the real
  // length, which the resize keeps.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK) {
    return {};
  }
  packed.resize(packedSize);

  std::string header;
  PutBe32(header, static_cast<uint32_t>(width));
  PutBe32(header, static_cast<uint32_t>(height));
  // 8 bits a sample, truecolour (with alpha), deflate, adaptive filtering, no interlace.
  header += std::string(withAlpha ? "\x08\x06\x00\x00\x00" : "\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

}  // namespace tsn::test
