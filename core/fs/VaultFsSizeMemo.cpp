// Plain sizes of closed encrypted files, remembered with the entry information they were read
// under: a listing followed by a stat of each listed name would otherwise open every file twice.
// The size follows from the file's length and its header, and the header of a file never
// changes once written, so the same file at the same length has the same plain size.
#include "core/fs/VaultFsSizeMemo.h"

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {
namespace {

// Beyond this many files the memory starts again from nothing.
constexpr size_t kMaxRememberedSizes = 1 << 16;

bool SameFileState(const sys::EntryInfo& a, const sys::EntryInfo& b) {
  return EntryStamp::OfFile(a) == EntryStamp::OfFile(b);
}

}  // namespace

uint64_t PlainSizeMemo::ProbedPlainSize(const std::u16string& path, const sys::EntryInfo* known,
                                        bool* settled) {
  if (settled != nullptr) *settled = false;
  const std::optional<sys::EntryInfo> entry =
      known != nullptr ? std::optional<sys::EntryInfo>(*known) : sys::GetEntryInfo(path);
  if (entry) {
    MutexLock guard(sizeMemoLock);
    const auto found = sizeMemo.find(path);
    if (found != sizeMemo.end() && SameFileState(found->second.entry, *entry)) {
      if (settled != nullptr) *settled = true;
      return found->second.plainSize;
    }
  }
  uint64_t size = 0;
  if (!ProbePlainSize(path, size)) size = 0;
  // Remembered only when the file is still as it was before the probe, which may otherwise
  // have read a later state.
  const std::optional<sys::EntryInfo> after = sys::GetEntryInfo(path);
  if (!entry || !after || !SameFileState(*after, *entry)) return size;
  if (settled != nullptr) *settled = true;
  Remember(path, *entry, size);
  return size;
}

void PlainSizeMemo::RememberClosedSize(const std::u16string& path, uint8_t version,
                                       uint64_t plainSize) {
  const std::optional<sys::EntryInfo> entry = sys::GetEntryInfo(path);
  if (!entry || entry->isLink || (entry->attributes & sys::kAttrDirectory) != 0) return;
  // Only a length that this plain size gives under the system's own chunk size: a file of
  // another chunk size, or one that something else wrote since, is probed when it is listed.
  const std::optional<uint64_t> fromLength =
      PlainSizeFromLength(entry->size, kVaultChunkSize, SlotOverhead(version));
  if (!fromLength || *fromLength != plainSize) return;
  Remember(path, *entry, plainSize);
}

void PlainSizeMemo::Remember(const std::u16string& path, const sys::EntryInfo& entry,
                             uint64_t plainSize) {
  MutexLock guard(sizeMemoLock);
  if (sizeMemo.size() >= kMaxRememberedSizes) sizeMemo.clear();
  sizeMemo.insert_or_assign(path, RememberedSize{entry, plainSize});
}

}  // namespace tsn
