// libFuzzer target for the update-package reader: any bytes are loaded as an archive, and every
// accepted entry of modest size is inflated and checked. Built and run by scripts/fuzz-zip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/ZipExtract.h"
#include "cli/ZipPath.h"

namespace {

constexpr uint64_t kLargestInflated = 1 << 20;  // larger entries only cost time, not coverage

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && size < 1024) {
    const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::u16string rel = tsn::SafeRelPath(name, (data[0] & 1) != 0);
    Check(rel.empty() || (rel[0] != u'/' && rel.find(u':') == std::u16string::npos));
  }

  tsn::ZipArchive archive;
  std::string err;
  if (!archive.Load(std::vector<uint8_t>(data, data + size), err)) {
    Check(!err.empty());
    return 0;
  }
  Check(!archive.entries.empty() && archive.entries.size() <= tsn::kZipMaxEntries);
  std::vector<uint8_t> out;
  for (const auto& entry : archive.entries) {
    Check(entry.dataOffset + entry.compressedSize <= size);
    Check(entry.IsDirectory() || !tsn::SafeRelPath(entry.name, true).empty());
    if (entry.uncompressedSize > kLargestInflated) continue;
    if (archive.ExtractToMemory(entry, out, err)) Check(out.size() == entry.uncompressedSize);
  }
  return 0;
}
