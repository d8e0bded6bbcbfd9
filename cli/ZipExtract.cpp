// Reading and checking an archive, and inflating one entry into memory.
#include "cli/ZipExtract.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "cli/FsPath.h"
#include "cli/ZipPath.h"
#include "platform/ReadOnlyFile.h"

namespace tsn {
namespace {

// Signatures and fixed-part sizes of the ZIP end-of-central-directory record, central-directory
// header and local file header.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kLocalSize = 30;
// Parse looks back for the end record no further than this many bytes from the end of the data.
constexpr uint64_t kEndSearchReach = 65558;
// General-purpose flag bits: bit 0 marks an encrypted entry, and bit 11 marks a name stored in
// UTF-8 rather than code page 437.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x0800;
// ReadZipFile grows its buffer and reads in blocks of 1 MiB.
constexpr size_t kReadBlock = 1 << 20;

// ZIP fields are little-endian, and the caller must have checked that every byte read lies inside
// `d`.
uint16_t U16(const std::vector<uint8_t>& d, uint64_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

uint32_t U32(const std::vector<uint8_t>& d, uint64_t at) {
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

// The file's size as a hint for the buffer, or nothing when it cannot be asked.
std::optional<uint64_t> SizeHint(const std::u16string& path) {
  // The error_code overload reports a failure through `ec` instead of throwing.
  std::error_code ec;
  const auto size = std::filesystem::file_size(ToFsPath(path), ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

// Where an entry's bytes lie in the archive, local header included, for the overlap test.
struct Span {
  // The half-open range [begin, end) runs from the local header to the end of the compressed data;
  // `entry` is the central-directory index, used to choose which name an overlap error reports.
  uint64_t begin;
  uint64_t end;
  size_t entry;
  std::string storedName;
};

}  // namespace

ZipReadStatus ReadZipFile(const std::u16string& path, std::vector<uint8_t>& out,
                          std::string& err) {
  out.clear();
  uint32_t winErr = 0;
  auto file = sys::ReadOnlyFile::Open(path, &winErr);
  if (!file) {
    err = "打开 zip 失败: " + std::to_string(winErr);
    return ZipReadStatus::kCannotOpen;
  }
  const auto hint = SizeHint(path);
  // A missing, empty or oversized file is refused before anything is read.
  if (!hint || *hint == 0 || *hint > kZipMaxArchiveSize) {
    err = "zip 大小非法";
    return ZipReadStatus::kBadSize;
  }
  try {
    // Reserving the hint plus one block lets the final read, which returns nothing, fit without a
    // reallocation.
    out.reserve(static_cast<size_t>(*hint) + kReadBlock);  // room for the read that sees the end
    for (;;) {
      const size_t used = out.size();
      // Grows by one block, reads into it, then shrinks to what arrived, so a failed read keeps
      // only the bytes received.
      out.resize(used + kReadBlock);
      const auto got = file->Read(out.data() + used, kReadBlock);
      out.resize(used + (got ? *got : 0));
      if (!got) {
        err = "读取 zip 不完整";
        return ZipReadStatus::kIncomplete;
      }
      if (*got == 0) break;
      // Checked after every block because the file can grow while it is read.
      if (out.size() > kZipMaxArchiveSize) {
        err = "zip 大小非法";  // the file grew past the limit while it was read
        return ZipReadStatus::kBadSize;
      }
    }
  } catch (const std::bad_alloc&) {
    err = "内存不足，无法读取 zip";
    return ZipReadStatus::kNoMemory;
  }
  // A result shorter than the size asked for earlier means the file shrank. A result longer than
  // that size but within the limit is accepted.
  if (out.size() < *hint) {
    err = "读取 zip 不完整";
    return ZipReadStatus::kIncomplete;
  }
  return ZipReadStatus::kOk;
}

bool ZipArchive::Open(const std::u16string& path, std::string& err) {
  entries.clear();
  // Entries are cleared first, so a read that fails leaves no entries from an earlier archive.
  return ReadZipFile(path, data, err) == ZipReadStatus::kOk && Parse(err);
}

bool ZipArchive::Load(std::vector<uint8_t> bytes, std::string& err) {
  data = std::move(bytes);
  entries.clear();
  // Applies the same size bounds as ReadZipFile, because these bytes never went through it.
  if (data.empty() || data.size() > kZipMaxArchiveSize) {
    err = "zip 大小非法";
    return false;
  }
  return Parse(err);
}

bool ZipArchive::Parse(std::string& err) {
  const uint64_t size = data.size();
  if (size < kEndSize) {
    err = "文件太小，非 zip";
    return false;
  }
  // For a 100-byte archive `lowest` is 0 and the scan may reach the first byte; `end` starts where
  // an end record with no comment would begin.
  const uint64_t lowest = size > kEndSearchReach ? size - kEndSearchReach : 0;
  uint64_t end = size - kEndSize;
  while (U32(data, end) != kEndSignature) {
    if (end == lowest) {
      err = "找不到 EOCD（非 zip 或已损坏）";
      return false;
    }
    --end;
  }

  // Both disk-number fields must be zero, which means a single-disk archive.
  if (U16(data, end + 4) != 0 || U16(data, end + 6) != 0) {
    err = "多卷 zip 不支持";
    return false;
  }
  const uint32_t count = U16(data, end + 8);
  const uint32_t dirSize = U32(data, end + 12);
  const uint32_t dirOffset = U32(data, end + 16);
  // These all-ones values are the ZIP64 markers meaning the real value is stored elsewhere.
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    err = "zip64 不支持";
    return false;
  }
  if (count == 0 || count > kZipMaxEntries) {
    err = "条目数非法: " + std::to_string(count);
    return false;
  }
  // Summed in 64 bits so that an offset of 0xFFFFFFF0 plus a size of 0x20 gives 0x100000010, which
  // exceeds `size`, instead of wrapping to 0x10.
  const uint64_t dirEnd = uint64_t{dirOffset} + dirSize;
  if (dirEnd > size) {
    err = "中央目录越界";
    return false;
  }

  std::vector<Span> spans;
  uint64_t total = 0;
  uint64_t cur = dirOffset;
  for (uint32_t i = 0; i < count; ++i) {
    // `cur` never passes `dirEnd` because each record's size is checked before `cur` advances, so
    // the subtraction cannot wrap; the fixed 46 bytes must fit before any field is read.
    if (dirEnd - cur < kCentralSize || U32(data, cur) != kCentralSignature) {
      err = "中央目录损坏";
      return false;
    }
    const uint16_t flags = U16(data, cur + 8);
    const uint16_t method = U16(data, cur + 10);
    const uint32_t crc = U32(data, cur + 16);
    const uint32_t compressed = U32(data, cur + 20);
    const uint32_t uncompressed = U32(data, cur + 24);
    const uint16_t nameLength = U16(data, cur + 28);
    // The fixed part plus the name, extra-field and comment lengths stored at offsets 28, 30 and
    // 32.
    const uint64_t recordSize =
        kCentralSize + nameLength + U16(data, cur + 30) + U16(data, cur + 32);
    const uint32_t localOffset = U32(data, cur + 42);
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || localOffset == 0xFFFFFFFF) {
      err = "zip64 条目不支持";
      return false;
    }
    if (flags & kFlagEncrypted) {
      err = "加密 zip 条目不支持";
      return false;
    }
    if (method != 0 && method != 8) {
      err = "不支持的压缩方式: " + std::to_string(method);
      return false;
    }
    // The declared sizes are bounded here before anything is inflated; ExtractToMemory later
    // requires the output to match them exactly.
    total += uncompressed;
    if (uncompressed > kZipMaxArchiveSize || total > kZipMaxTotalSize) {
      err = "条目解压后大小越限（zip bomb 护栏）";
      return false;
    }
    if (recordSize > dirEnd - cur) {
      err = "中央目录条名越界";
      return false;
    }
    std::string stored(data.begin() + static_cast<std::ptrdiff_t>(cur + kCentralSize),
                       data.begin() + static_cast<std::ptrdiff_t>(cur + kCentralSize + nameLength));
    // The stored name is copied only after the record-size check, so the messages from here on can
    // name the entry.
    if (uint64_t{localOffset} + kLocalSize > size || U32(data, localOffset) != kLocalSignature) {
      err = "本地文件头损坏: " + stored;
      return false;
    }
    // Data begins after the local header's own name and extra lengths (offsets 26 and 28), which
    // may differ from the central ones.
    const uint64_t dataOffset =
        uint64_t{localOffset} + kLocalSize + U16(data, localOffset + 26) + U16(data, localOffset + 28);
    if (dataOffset + compressed > size) {
      err = "条目数据越界: " + stored;
      return false;
    }
    ZipEntryInfo entry;
    entry.name = stored;
    std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
    // Folder entries skip the name rule; file names are tested on the stored bytes with the
    // entry's own code-page flag.
    if (!entry.IsDirectory() && SafeRelPath(stored, (flags & kFlagUtf8) != 0).empty()) {
      err = "条目路径非法（绝对路径/盘符/..）: " + stored;
      return false;
    }
    entry.method = method;
    entry.uncompressedSize = uncompressed;
    entry.compressedSize = compressed;
    entry.crc32 = crc;
    entry.dataOffset = dataOffset;
    entries.push_back(std::move(entry));
    spans.push_back({localOffset, dataOffset + compressed, i, std::move(stored)});
    cur += recordSize;
  }

  // Entries that share bytes would let a small archive unpack to far more than it holds.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // After sorting by start, checking neighbours is enough: if a span reaches past the start of a
  // later one, it also reaches past the start of the next one. For example, [0,100) and [60,200)
  // overlap because 60 < 100.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) {
      // The error names the entry that comes later in the central directory.
      const Span& later = spans[i].entry > spans[i - 1].entry ? spans[i] : spans[i - 1];
      err = "条目数据重叠: " + later.storedName;
      return false;
    }
  }
  return true;
}

bool ZipArchive::ExtractToMemory(const ZipEntryInfo& entry, std::vector<uint8_t>& out,
                                 std::string& err) const {
  // Written as a subtraction so that dataOffset + compressedSize cannot overflow for an entry the
  // caller built.
  if (entry.dataOffset > data.size() || entry.compressedSize > data.size() - entry.dataOffset) {
    err = "条目数据越界";
    return false;
  }
  try {
    // The output is sized to the declared length up front; an allocation that fails becomes a
    // message instead of an exception.
    out.resize(static_cast<size_t>(entry.uncompressedSize));
  } catch (const std::bad_alloc&) {
    err = "内存不足: " + entry.name;
    return false;
  }
  const uint8_t* in = data.data() + entry.dataOffset;
  if (entry.method != 0) {
    z_stream zs{};
    // A window-bits value of -15 selects raw deflate data without a zlib header, as ZIP stores it.
    if (inflateInit2(&zs, -15) != Z_OK) {
      err = "zlib 初始化失败";
      return false;
    }
    uint8_t none = 0;  // zlib refuses a null output even when there is no room to fill
    zs.next_in = const_cast<Bytef*>(in);
    // For entries accepted by Parse, both sizes are at most 512 MiB, so the casts to uInt keep
    // their values.
    zs.avail_in = static_cast<uInt>(entry.compressedSize);
    zs.next_out = out.empty() ? &none : out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Input and output are both complete, so a single Z_FINISH call either reaches the end of the
    // stream or fails.
    const int ret = inflate(&zs, Z_FINISH);
    const uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    // A stream that ends early still returns Z_STREAM_END, so the byte count must also match the
    // declared size.
    if (ret != Z_STREAM_END || produced != entry.uncompressedSize) {
      err = "deflate 解压失败: " + entry.name + " (zret=" + std::to_string(ret) + ")";
      return false;
    }
  } else {
    if (entry.uncompressedSize != entry.compressedSize) {
      err = "store 条目大小不符: " + entry.name;
      return false;
    }
    std::copy(in, in + entry.compressedSize, out.begin());
  }
  // The CRC is computed over the output after either path.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size()));
  if (crc != entry.crc32) {
    err = "CRC32 校验失败: " + entry.name;
    return false;
  }
  return true;
}

}  // namespace tsn
