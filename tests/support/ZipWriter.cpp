/*
 * Builds ZIP archives in memory byte by byte. BuildZip writes each item's local header and data,
 * then one central-directory record per item pointing back at its local header, then the end
 * record, and records each structure's offset in the layout. Every multi-byte field is
 * little-endian: Add16 and Add32 append fields while building, and Put16 and Put32 overwrite them
 * in place when a test damages a finished archive. Deflate and Crc32 wrap zlib to produce the
 * stored data and the checksum a header records, unless the item overrides them.
 */
#include "tests/support/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace tsn::test {
namespace {

// Low byte first, as ZIP stores every field; 0x0403 is written as the bytes 03 04.
void Add16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Add32(std::string& out, uint32_t v) {
  Add16(out, static_cast<uint16_t>(v & 0xFFFF));
  Add16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// Unlike Add16 it overwrites two bytes that already exist, so `at + 1` must lie inside `bytes`;
// the string never grows.
void Put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// crc32(0, Z_NULL, 0) yields the starting value, so the result is the plain CRC-32 of all of
// `data` in one pass.
uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                     reinterpret_cast<const Bytef*>(data.data()),
                                     static_cast<uInt>(data.size())));
}

std::string Deflate(const std::string& data) {
  z_stream zs{};
  // Level 9. The negative window size -15 makes zlib write raw deflate with no header or trailer,
  // which is the form ZIP data takes.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound leaves room for the whole output, so one deflate call with Z_FINISH is expected
  // to end the stream; any other result throws.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

ZipLayout BuildZip(const std::vector<ZipItem>& items, const std::string& comment) {
  ZipLayout z;
  std::vector<std::string> stored;
  for (const ZipItem& item : items) {
    // Raw data takes precedence; otherwise method 8 deflates and any other method stores the
    // content unchanged. The CRC and the uncompressed size still come from `content`, so raw data
    // may disagree with them.
    stored.push_back(item.rawData ? *item.rawData
                                  : (item.method == 8 ? Deflate(item.content) : item.content));
    z.local.push_back(z.bytes.size());
    Add32(z.bytes, 0x04034B50);
    Add16(z.bytes, 20);
    Add16(z.bytes, item.flags);
    Add16(z.bytes, item.method);
    Add32(z.bytes, 0);  // time and date
    Add32(z.bytes, item.crc.value_or(Crc32(item.content)));
    Add32(z.bytes, static_cast<uint32_t>(stored.back().size()));
    Add32(z.bytes, static_cast<uint32_t>(item.content.size()));
    Add16(z.bytes, static_cast<uint16_t>(item.name.size()));
    Add16(z.bytes, 0);
    z.bytes += item.name;
    z.bytes += stored.back();
  }
  // The central directory starts right after the last item's data; the end record stores this
  // offset together with the directory's size.
  const size_t dirOffset = z.bytes.size();
  for (size_t i = 0; i < items.size(); ++i) {
    const ZipItem& item = items[i];
    z.central.push_back(z.bytes.size());
    Add32(z.bytes, 0x02014B50);
    Add16(z.bytes, 20);
    Add16(z.bytes, 20);
    Add16(z.bytes, item.flags);
    Add16(z.bytes, item.method);
    Add32(z.bytes, 0);
    Add32(z.bytes, item.crc.value_or(Crc32(item.content)));
    Add32(z.bytes, static_cast<uint32_t>(stored[i].size()));
    Add32(z.bytes, static_cast<uint32_t>(item.content.size()));
    Add16(z.bytes, static_cast<uint16_t>(item.name.size()));
    Add16(z.bytes, 0);  // extra
    Add16(z.bytes, 0);  // comment
    Add16(z.bytes, 0);  // disk
    Add16(z.bytes, 0);  // internal attributes
    Add32(z.bytes, 0);  // external attributes
    // Links each record to its local header through the offsets gathered in the first loop.
    Add32(z.bytes, static_cast<uint32_t>(z.local[i]));
    z.bytes += item.name;
  }
  const size_t dirSize = z.bytes.size() - dirOffset;
  z.end = z.bytes.size();
  Add32(z.bytes, 0x06054B50);
  Add16(z.bytes, 0);
  Add16(z.bytes, 0);
  // Entries on this disk and entries in total are the same count, since the archive is a single
  // disk.
  Add16(z.bytes, static_cast<uint16_t>(items.size()));
  Add16(z.bytes, static_cast<uint16_t>(items.size()));
  Add32(z.bytes, static_cast<uint32_t>(dirSize));
  Add32(z.bytes, static_cast<uint32_t>(dirOffset));
  Add16(z.bytes, static_cast<uint16_t>(comment.size()));
  z.bytes += comment;
  return z;
}

}  // namespace tsn::test
