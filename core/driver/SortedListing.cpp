#include "core/driver/SortedListing.h"

#include <algorithm>
#include <cstring>

#include "platform/TextCompare.h"

namespace Fsp {
namespace {

std::u16string_view NameOf(const FSP_FSCTL_DIR_INFO& record) {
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
  if (dirInfo != nullptr) static_cast<SortedListing*>(listing)->Add(*dirInfo);
  return 1;
}

void SortedListing::Add(const FSP_FSCTL_DIR_INFO& dirInfo) {
  if (dirInfo.Size < sizeof(FSP_FSCTL_DIR_INFO)) return;
  const std::u16string_view name = NameOf(dirInfo);
  Entry entry{records_.size(), keys_.size(), name.size()};
  records_.resize(records_.size() + (dirInfo.Size + 7) / 8);
  std::memcpy(&records_[entry.recordAt], &dirInfo, dirInfo.Size);
  keys_ += tsn::sys::FoldCase(name);
  entries_.push_back(entry);
}

const FSP_FSCTL_DIR_INFO& SortedListing::Record(const Entry& entry) const {
  return *reinterpret_cast<const FSP_FSCTL_DIR_INFO*>(&records_[entry.recordAt]);
}

std::u16string_view SortedListing::Key(const Entry& entry) const {
  return std::u16string_view(keys_).substr(entry.keyAt, entry.units);
}

std::u16string_view SortedListing::Name(const Entry& entry) const { return NameOf(Record(entry)); }

void SortedListing::Sort() {
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    return Before(Key(a), Name(a), Key(b), Name(b));
  });
}

size_t SortedListing::After(std::u16string_view key, std::u16string_view name) const {
  const auto found = std::upper_bound(
      entries_.begin(), entries_.end(), 0, [&](int, const Entry& entry) {
        return Before(key, name, Key(entry), Name(entry));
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
  for (; at < entries_.size(); ++at) {
    auto& record = const_cast<FSP_FSCTL_DIR_INFO&>(Record(entries_[at]));
    if (!FspFileSystemAddDirInfo(&record, buffer, length, bytesTransferred)) return false;
  }
  return FspFileSystemAddDirInfo(nullptr, buffer, length, bytesTransferred) != 0;
}

}  // namespace Fsp
