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
  // Puts the entries added so far in order; call once they are all added.
  void Sort();
  size_t Count() const { return entries_.size(); }

  // Fills a page with FspFileSystemAddDirInfo: the entries strictly after `marker` (all when it
  // is null or empty), then the end entry when they all fit. True when the end entry was added.
  bool Page(const WCHAR* marker, PVOID buffer, ULONG length, PULONG bytesTransferred) const;

 private:
  struct Entry {
    size_t recordAt;  // in records_, in units of 8 bytes
    size_t keyAt;     // the folded name, in keys_
    size_t units;     // the name's length
  };

  const FSP_FSCTL_DIR_INFO& Record(const Entry& entry) const;
  std::u16string_view Key(const Entry& entry) const;
  std::u16string_view Name(const Entry& entry) const;
  // The first entry strictly after (key, name) in the order.
  size_t After(std::u16string_view key, std::u16string_view name) const;

  std::vector<uint64_t> records_;  // each record at an 8-byte boundary
  std::u16string keys_;
  std::vector<Entry> entries_;
};

}  // namespace Fsp
