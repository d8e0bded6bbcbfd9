/*
 * Gathers a folder's entries through Collect and Add into one packed array of 8-byte words, sorts
 * an index of their offsets by case-folded name, and hands out pages of them after a marker. Add
 * must come before Sort, and Sort before Page, because After's binary search relies on entries_
 * being in order. Each page rebuilds the driver's record from the packed file information and
 * name.
 */
#include "core/driver/SortedListing.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/TextCompare.h"

namespace Fsp {
namespace {

std::u16string_view NameOf(const FSP_FSCTL_DIR_INFO& record) {
  // The name fills the rest of the record, so its length in units is Size less the fixed part,
  // halved: 10 extra bytes give 5 units.
  return {reinterpret_cast<const char16_t*>(record.FileNameBuf()),
          (record.Size - sizeof(FSP_FSCTL_DIR_INFO)) / sizeof(WCHAR)};
}

// Whether (aKey, aName) comes before (bKey, bName).
bool Before(std::u16string_view aKey, std::u16string_view aName, std::u16string_view bKey,
            std::u16string_view bName) {
  if (const int order = aKey.compare(bKey); order != 0) return order < 0;
  return aName < bName;
}

}  // namespace

BOOLEAN SortedListing::Collect(PVOID listing, FSP_FSCTL_DIR_INFO* dirInfo) {
  // A null record marks the end of the listing and carries nothing to copy.
  if (dirInfo != nullptr) static_cast<SortedListing*>(listing)->Add(*dirInfo);
  return 1;
}

void SortedListing::Add(const FSP_FSCTL_DIR_INFO& dirInfo) {
  if (dirInfo.Size < sizeof(FSP_FSCTL_DIR_INFO)) return;
  const std::u16string_view name = NameOf(dirInfo);
  // The name's length is stored in 16 bits and each entry's offset in 32, so larger values cannot
  // be represented.
  if (name.size() > UINT16_MAX || words_.size() > UINT32_MAX) throw std::bad_alloc();
  const size_t at = words_.size();
  // Each entry is rounded up to whole words, so every entry starts 8-byte aligned for Info's cast;
  // a 3-unit name takes (kNameAt + 6 + 7) / 8 words.
  words_.resize(at + (kNameAt + name.size() * sizeof(char16_t) + 7) / 8);
  auto* bytes = reinterpret_cast<uint8_t*>(&words_[at]);
  std::memcpy(bytes, &dirInfo.FileInfo, sizeof(FSP_FSCTL_FILE_INFO));
  const auto units = static_cast<uint16_t>(name.size());
  std::memcpy(bytes + sizeof(FSP_FSCTL_FILE_INFO), &units, sizeof units);
  std::memcpy(bytes + kNameAt, name.data(), name.size() * sizeof(char16_t));
  entries_.push_back(static_cast<uint32_t>(at));
}

const FSP_FSCTL_FILE_INFO& SortedListing::Info(uint32_t entry) const {
  return *reinterpret_cast<const FSP_FSCTL_FILE_INFO*>(&words_[entry]);
}

std::u16string_view SortedListing::Name(uint32_t entry) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&words_[entry]);
  uint16_t units = 0;
  std::memcpy(&units, bytes + sizeof(FSP_FSCTL_FILE_INFO), sizeof units);
  return {reinterpret_cast<const char16_t*>(bytes + kNameAt), units};
}

size_t SortedListing::Bytes() const {
  return sizeof *this + words_.capacity() * sizeof(uint64_t) +
         entries_.capacity() * sizeof(uint32_t);
}

void SortedListing::Sort() {
  // The folded names are made for the sort only; a page folds the few names it looks up.
  std::u16string keys;
  std::vector<std::pair<size_t, uint32_t>> order;  // (where its key starts, the entry)
  order.reserve(entries_.size());
  for (const uint32_t entry : entries_) {
    order.emplace_back(keys.size(), entry);
    // Keys are appended back to back, and the comparator reads each key at its recorded start,
    // taking it to be as long as its name.
    keys += tsn::sys::FoldCase(Name(entry));
  }
  const std::u16string_view allKeys(keys);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const std::u16string_view aName = Name(a.second);
    const std::u16string_view bName = Name(b.second);
    return Before(allKeys.substr(a.first, aName.size()), aName,
                  allKeys.substr(b.first, bName.size()), bName);
  });
  // Only the offsets are reordered; the packed entries stay where Add put them.
  for (size_t i = 0; i < order.size(); ++i) entries_[i] = order[i].second;
  words_.shrink_to_fit();
  entries_.shrink_to_fit();
}

size_t SortedListing::After(std::u16string_view key, std::u16string_view name) const {
  // The searched value is a dummy: the comparator tests whether (key, name) comes before the
  // entry, so entries equal to the marker are skipped.
  const auto found = std::upper_bound(
      entries_.begin(), entries_.end(), 0, [&](int, uint32_t entry) {
        const std::u16string_view entryName = Name(entry);
        return Before(key, name, tsn::sys::FoldCase(entryName), entryName);
      });
  return static_cast<size_t>(found - entries_.begin());
}

bool SortedListing::Page(const WCHAR* marker, PVOID buffer, ULONG length,
                         PULONG bytesTransferred) const {
  size_t at = 0;
  if (marker != nullptr && marker[0] != 0) {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(marker));
    at = After(tsn::sys::FoldCase(name), name);
  }
  std::vector<uint64_t> record;  // the driver's record of one entry, built again for each
  for (; at < entries_.size(); ++at) {
    const std::u16string_view name = Name(entries_[at]);
    const size_t size = sizeof(FSP_FSCTL_DIR_INFO) + name.size() * sizeof(char16_t);
    // Zero-filled whole words keep the record aligned and its padding cleared.
    record.assign((size + 7) / 8, 0);
    auto& dirInfo = *reinterpret_cast<FSP_FSCTL_DIR_INFO*>(record.data());
    dirInfo.Size = static_cast<UINT16>(size);
    dirInfo.FileInfo = Info(entries_[at]);
    std::memcpy(dirInfo.FileNameBuf(), name.data(), name.size() * sizeof(char16_t));
    // A full buffer ends the page without the end entry; the driver asks again after the last name
    // it received.
    if (!FspFileSystemAddDirInfo(&dirInfo, buffer, length, bytesTransferred)) return false;
  }
  return FspFileSystemAddDirInfo(nullptr, buffer, length, bytesTransferred) != 0;
}

}  // namespace Fsp
