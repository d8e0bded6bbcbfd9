/*
 * Writes and reads pages of directory records. AppendDirInfo copies one record, or a two-byte zero
 * Size when DirInfo is null, to the next 8-byte boundary after *PBytesTransferred and advances
 * that count past it. ReadDirInfoPage walks a page laid out the same way and hands each record and
 * its UTF-16 name to visit. It returns kEnd at the zero Size, kMore when the bytes run out first,
 * and kMalformed at a record whose Size cannot be right.
 */
#include "platform/fsp/DirInfoPage.h"

#include <cstring>
#include <string>

namespace {

// Records start at 8-byte boundaries; the end entry is a record Size of 0.
constexpr ULONG kRecordAlignment = 8;

// Rounds up to the next multiple of 8, e.g. 13 gives 16 and 16 stays 16.
ULONG AlignRecord(ULONG offset) { return (offset + kRecordAlignment - 1) & ~(kRecordAlignment - 1); }

}  // namespace

namespace tsn::sys {

BOOLEAN AppendDirInfo(FSP_FSCTL_DIR_INFO* DirInfo, PVOID Buffer, ULONG Length, PULONG PBytesTransferred) {
  static const UINT16 kEndEntry = 0;
  const void* record = DirInfo != nullptr ? static_cast<const void*>(DirInfo) : &kEndEntry;
  const ULONG size = DirInfo != nullptr ? DirInfo->Size : sizeof(kEndEntry);
  if (Buffer == nullptr || PBytesTransferred == nullptr) return 0;
  if (DirInfo != nullptr && size < sizeof(FSP_FSCTL_DIR_INFO)) return 0;
  // Rounded in 64 bits so a count near the ULONG maximum cannot wrap to a small offset; a count of
  // 10 gives 16.
  const uint64_t offset = (uint64_t{*PBytesTransferred} + kRecordAlignment - 1) & ~uint64_t{kRecordAlignment - 1};
  // Testing offset first keeps Length - offset from underflowing; on failure nothing is written
  // and the count is unchanged.
  if (offset > Length || size > Length - offset) return 0;
  std::memcpy(static_cast<UINT8*>(Buffer) + offset, record, size);
  *PBytesTransferred = static_cast<ULONG>(offset + size);
  return 1;
}

DirInfoPageEnd ReadDirInfoPage(
    const void* buffer, ULONG bytesTransferred,
    const std::function<void(const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name)>& visit) {
  const auto* bytes = static_cast<const UINT8*>(buffer);
  ULONG offset = 0;
  for (;;) {
    offset = AlignRecord(offset);
    // Fewer than two bytes left means the page stopped before any end entry.
    if (offset >= bytesTransferred || bytesTransferred - offset < sizeof(UINT16)) {
      return DirInfoPageEnd::kMore;
    }
    UINT16 size = 0;
    std::memcpy(&size, bytes + offset, sizeof(size));
    if (size == 0) return DirInfoPageEnd::kEnd;
    // Size must cover the header, fit in the rest of the page and leave a whole number of UTF-16
    // units for the name.
    if (size < sizeof(FSP_FSCTL_DIR_INFO) || size > bytesTransferred - offset ||
        (size - sizeof(FSP_FSCTL_DIR_INFO)) % sizeof(WCHAR) != 0) {
      return DirInfoPageEnd::kMalformed;
    }
    // Copy the record out: the caller's buffer carries no alignment promise.
    FSP_FSCTL_DIR_INFO entry;
    std::memcpy(&entry, bytes + offset, sizeof(entry));
    std::u16string name((size - sizeof(FSP_FSCTL_DIR_INFO)) / sizeof(WCHAR), u'\0');
    std::memcpy(name.data(), bytes + offset + sizeof(FSP_FSCTL_DIR_INFO), name.size() * sizeof(WCHAR));
    visit(entry, name);
    offset += size;
  }
}

}  // namespace tsn::sys
