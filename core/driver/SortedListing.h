// A listing of one folder kept in the file system's own order, handed out page by page after a
// marker. The driver asks for each next page with the last name it received; the entries named
// between two pages may have changed, the marker's own entry among them, so a page starts with
// the first entry that comes strictly after the marker in that order, whether or not the marker
// is still listed.
//
// The order is the one in which the drive compares names: by the names upper-cased unit by unit
// (sys::FoldCase), names equal that way by their units as they stand, so that the order is total
// even for names that differ only in letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fsp/WinFsp.h"

namespace Fsp {

class SortedListing {
 public:
  // An AddDirInfoFn that copies each entry into the SortedListing `listing` points to and
  // always goes on; the null record (the end of the listing) is ignored.
  static BOOLEAN Collect(PVOID listing, FSP_FSCTL_DIR_INFO* dirInfo);

  // Copies one entry (a record shorter than its fixed part is ignored).
  void Add(const FSP_FSCTL_DIR_INFO& dirInfo);
  // Puts the entries added so far in order and gives back the room they no longer need; call
  // once they are all added.
  void Sort();
  size_t Count() const { return entries_.size(); }
  // The bytes the listing holds: about 80 and the name's two bytes a unit per entry.
  size_t Bytes() const;

  // Fills a page with FspFileSystemAddDirInfo: the entries strictly after `marker` (all when it
  // is null or empty), then the end entry when they all fit. True when the end entry was added.
  bool Page(const WCHAR* marker, PVOID buffer, ULONG length, PULONG bytesTransferred) const;

 private:
  // An entry, in words of 8 bytes: its file information, then the name's length in units, then
  // the name. The driver's record (with its padding) is built again for each page.
  static constexpr size_t kNameAt = sizeof(FSP_FSCTL_FILE_INFO) + sizeof(uint16_t);

  const FSP_FSCTL_FILE_INFO& Info(uint32_t entry) const;
  std::u16string_view Name(uint32_t entry) const;
  // The first entry strictly after (key, name) in the order.
  size_t After(std::u16string_view key, std::u16string_view name) const;

  std::vector<uint64_t> words_;
  std::vector<uint32_t> entries_;  // where each entry starts in words_, in order once sorted
};

}  // namespace Fsp
