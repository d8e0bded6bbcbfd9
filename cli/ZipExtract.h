// A strict in-memory reader of update packages (ZIP archives): one disk, no ZIP64, no
// encryption, stored or deflated entries, bounded sizes, relative names that stay inside the
// target folder. Every failure is false plus a Chinese message; nothing is thrown for bad input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tsn {

constexpr uint64_t kZipMaxArchiveSize = 0x20000000;  // 512 MiB, also the limit of one entry
constexpr uint64_t kZipMaxTotalSize = 0x80000000;    // 2 GiB over all entries together
constexpr uint32_t kZipMaxEntries = 4096;

// One accepted central-directory entry.
struct ZipEntryInfo {
  std::string name;  // stored bytes with every backslash replaced by "/"
  uint32_t method = 0;  // 0 stored, 8 deflated
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;
  uint32_t crc32 = 0;
  uint64_t dataOffset = 0;  // absolute offset of the entry's data in the archive

  // A non-empty name ending in "/".
  bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
};

enum class ZipReadStatus { kOk, kCannotOpen, kBadSize, kIncomplete, kNoMemory };

// Reads a whole archive file of 1 byte to 512 MiB into `out`; `err` gets the message of a
// failure ("打开 zip 失败: N", "zip 大小非法", "读取 zip 不完整").
ZipReadStatus ReadZipFile(const std::u16string& path, std::vector<uint8_t>& out,
                          std::string& err);

struct ZipArchive {
  std::vector<uint8_t> data;         // the whole archive
  std::vector<ZipEntryInfo> entries;  // accepted entries in central-directory order

  // Reads the archive at `path` and checks it. A failed call leaves whatever was gathered.
  bool Open(const std::u16string& path, std::string& err);
  // Takes archive bytes already read (the update applier hashes them first) and checks them as
  // Open does.
  bool Load(std::vector<uint8_t> bytes, std::string& err);
  // The entry's uncompressed bytes, with size and CRC-32 verified.
  bool ExtractToMemory(const ZipEntryInfo& entry, std::vector<uint8_t>& out,
                       std::string& err) const;

 private:
  bool Parse(std::string& err);
};

// How ExtractZipToDir writes files.
struct ZipWriteOptions {
  bool flush = false;  // force each file to the disk before it is closed
  // Permission bits for the file about to be written at a full path (POSIX only); empty or
  // nothing keeps the system's default.
  std::function<std::optional<uint32_t>(const std::u16string& fullPath)> permissions;
};

// Writes every file entry of the archive at `zipPath` under `dir` (which must exist), creating
// the folders below it; `count` counts the files written. No rollback: files written before a
// failure stay.
bool ExtractZipToDir(const std::u16string& zipPath, const std::u16string& dir, int& count,
                     std::string& err);
// The same for an archive already loaded.
bool ExtractZipToDir(const ZipArchive& archive, const std::u16string& dir,
                     const ZipWriteOptions& options, int& count, std::string& err);

// True when no folder between `dir` and the path `full` below it is a symbolic link (or a
// reparse point), so that following `full` cannot leave `dir`.
bool NoLinkBelow(const std::u16string& dir, const std::u16string& full);

// The full path of an entry's relative path (with "/" separators) under `dir`: a separator is
// put between them unless `dir` is empty or already ends in one, and every "/" becomes the
// native separator.
std::u16string ZipTargetPath(const std::u16string& dir, const std::u16string& relative);

}  // namespace tsn
