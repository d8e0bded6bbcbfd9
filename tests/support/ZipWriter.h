// Builds ZIP archives in memory for tests, and tells where each structure lies so that a test
// can damage exactly one field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsn::test {

struct ZipItem {
  ZipItem(std::string n, std::string c, uint16_t m = 8, uint16_t f = 0,
          std::optional<std::string> raw = std::nullopt, std::optional<uint32_t> crcValue = std::nullopt)
      : name(std::move(n)), content(std::move(c)), method(m), flags(f), rawData(std::move(raw)),
        crc(crcValue) {}

  std::string name;
  std::string content;
  uint16_t method = 8;                 // 0 stored, 8 deflated
  uint16_t flags = 0;
  std::optional<std::string> rawData;  // written instead of the compressed content
  std::optional<uint32_t> crc;         // recorded instead of the content's CRC-32
};

struct ZipLayout {
  std::string bytes;
  std::vector<size_t> local;    // offset of each local header
  std::vector<size_t> central;  // offset of each central-directory record
  size_t end = 0;               // offset of the end record
};

// Local headers with their data, then the central directory, then the end record with
// `comment`. Sizes are those of the content and of the data written.
ZipLayout BuildZip(const std::vector<ZipItem>& items, const std::string& comment = "");

// Raw deflate (no zlib header) of `data`.
std::string Deflate(const std::string& data);

uint32_t Crc32(const std::string& data);

void Put16(std::string& bytes, size_t at, uint16_t value);
void Put32(std::string& bytes, size_t at, uint32_t value);

// Offsets of fields inside a central-directory record and the end record.
enum CentralField : size_t {
  kCenFlags = 8, kCenMethod = 10, kCenCrc = 16, kCenCompressed = 20, kCenUncompressed = 24,
  kCenNameLength = 28, kCenExtraLength = 30, kCenCommentLength = 32, kCenLocalOffset = 42,
};
enum EndField : size_t {
  kEndDisk = 4, kEndDirDisk = 6, kEndCount = 8, kEndDirSize = 12, kEndDirOffset = 16,
};

}  // namespace tsn::test
