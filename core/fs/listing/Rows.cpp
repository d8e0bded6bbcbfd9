// The rows of the last listings of a few folders, walked in order by the next listing of each.
#include "core/fs/listing/Rows.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/Path.h"

namespace tsn {

void ListingRows::ReserveLike(const ListingRows& like) {
  rows_.reserve(like.rows_.size());
  text_.reserve(like.text_.size());
}

void ListingRows::ReserveMore(size_t count, size_t diskUnits) {
  // After dropping, nothing more is stored, so nothing is reserved.
  if (dropped_) return;
  rows_.reserve(std::min(rows_.size() + count, kMaxRows));
  // Twice the disk units because a row may add a plain name no longer than its disk name.
  text_.reserve(text_.size() + 2 * diskUnits);
}

void ListingRows::Add(std::u16string_view diskName, std::optional<std::u16string_view> plainName,
                      const sys::EntryInfo& info, std::optional<uint64_t> plainSize) {
  AddRow(diskName, plainName, EntryStamp::OfFile(info), plainSize);
}

void ListingRows::AddRow(std::u16string_view diskName, std::optional<std::u16string_view> plainName,
                         const EntryStamp& stamp, std::optional<uint64_t> plainSize) {
  if (dropped_) return;
  // Reaching the cap throws away every row, not just the one being added.
  if (rows_.size() >= kMaxRows) {
    dropped_ = true;
    rows_ = {};
    text_ = {};
    return;
  }
  Row row;
  // Example: with text "ab", adding disk "xyz" and plain "q" gives textAt 2, diskUnits 3,
  // plainUnits 1 and text "abxyzq", so PlainName starts at textAt + diskUnits.
  row.textAt = static_cast<uint32_t>(text_.size());
  row.diskUnits = static_cast<uint32_t>(diskName.size());
  text_.append(diskName);
  if (plainName) {
    row.named = true;
    row.plainUnits = static_cast<uint32_t>(plainName->size());
    text_.append(*plainName);
  }
  row.stamp = stamp;
  if (plainSize) {
    row.sized = true;
    row.plainSize = *plainSize;
  }
  rows_.push_back(row);
}

const ListingRows::Row* ListingRows::Match(std::u16string_view diskName) {
  // Only two rows are tried. With cursor 4, rows 4 and 5 are compared; a match at 5 (row 4's entry
  // removed) sets cursor 6. A newly added entry matches neither, and the cursor stays at 4.
  for (size_t at = cursor_; at < rows_.size() && at <= cursor_ + 1; ++at) {
    if (DiskName(rows_[at]) == diskName) {
      cursor_ = at + 1;
      return &rows_[at];
    }
  }
  return nullptr;
}

void ListingRows::AppendRest(ListingRows& to) const {
  for (size_t at = cursor_; at < rows_.size(); ++at) {
    const Row& row = rows_[at];
    // Goes through AddRow, so the cap and the dropped state of `to` apply.
    to.AddRow(DiskName(row), row.named ? std::optional(PlainName(row)) : std::nullopt, row.stamp,
              row.sized ? std::optional(row.plainSize) : std::nullopt);
  }
}

namespace {

// Kept folders are mostly siblings, whose paths differ only near their end: compared from there.
bool SameFolder(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first, so the reverse walk compares the whole strings.
  return a.size() == b.size() && std::equal(a.rbegin(), a.rend(), b.rbegin());
}

}  // namespace

ListingRows ListingRowsMemo::Take(const std::u16string& folder) {
  MutexLock guard(rowsLock);
  const auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const Kept& k) { return SameFolder(k.folder, folder); });
  if (found == kept.end()) return {};
  ListingRows rows = std::move(found->rows);
  // rowCount stays the sum of the counts of every folder kept.
  rowCount -= rows.Count();
  kept.erase(found);
  return rows;
}

void ListingRowsMemo::Put(const std::u16string& folder, ListingRows rows) {
  // Declared before the guard, so the rows are destroyed after the lock is released.
  std::vector<Kept> gone;  // freed once the lock is let go
  MutexLock guard(rowsLock);
  const auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const Kept& k) { return SameFolder(k.folder, folder); });
  if (found != kept.end()) {
    rowCount -= found->rows.Count();
    gone.push_back(std::move(*found));
    kept.erase(found);
  }
  // The folder's old rows are already gone, so dropped or empty rows leave it with none.
  if (rows.Dropped() || rows.Count() == 0) return;
  rowCount += rows.Count();
  kept.insert(kept.begin(), Kept{folder, std::move(rows)});
  // Evicts from the back, the folders used longest ago. One listing holds at most kMaxRows rows,
  // so the folder just put at the front is never evicted.
  while (kept.size() > kMaxFolders || rowCount > ListingRows::kMaxRows) {
    rowCount -= kept.back().rows.Count();
    gone.push_back(std::move(kept.back()));
    kept.pop_back();
  }
}

void ListingRowsMemo::ForgetTree(const std::u16string& folder) {
  std::vector<Kept> gone;
  MutexLock guard(rowsLock);
  for (auto it = kept.begin(); it != kept.end();) {
    // Matches the folder itself as well as those below it.
    if (sys::IsSameOrBelow(it->folder, folder)) {
      rowCount -= it->rows.Count();
      gone.push_back(std::move(*it));
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
}

size_t ListingRowsMemo::FolderCount() {
  MutexLock guard(rowsLock);
  return kept.size();
}

size_t ListingRowsMemo::RowCount() {
  MutexLock guard(rowsLock);
  return rowCount;
}

}  // namespace tsn
