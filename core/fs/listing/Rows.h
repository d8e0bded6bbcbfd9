// The rows of the last listings of a few backing folders, in listing order: for each
// listed entry its disk name, the state of its backing entry, its plain name and, for a closed
// file, its plain size. A folder listed again walks the rows of its previous listing along with
// the entries as they come, so that an entry found where it was takes its plain name, and while
// its backing file is in the same state its plain size, from memory read in order rather than
// from the name memo and the size memo, whose tables are visited at random.
//
// Rows are hints checked entry by entry: a disk name always decrypts to the same plain name
// under one key, and a plain size is taken only for the same state of the backing file. Rows of
// any age, of a listing stopped early or of another listing run at the same time are therefore
// never wrong, only of less use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/names/EntryStamp.h"
#include "platform/Directory.h"
#include "platform/ThreadSafety.h"

namespace tsn {

// The rows of one listing of one folder, with a cursor that follows a new listing along them.
class ListingRows {
 public:
  struct Row {
    uint32_t textAt = 0;  // the disk name, then the plain name, in the rows' text
    uint32_t diskUnits = 0;
    uint32_t plainUnits = 0;
    bool named = false;  // the disk name decrypts (to the plain name)
    bool sized = false;  // plainSize is the plain size of the file in `stamp`
    EntryStamp stamp;
    uint64_t plainSize = 0;
  };

  // The most rows kept of one listing, and of all listings together: the rows of a larger
  // folder are dropped as it is listed.
  static constexpr size_t kMaxRows = size_t{1} << 16;

  size_t Count() const { return rows_.size(); }
  // Too many rows to keep: the rows are gone and nothing more is added.
  bool Dropped() const { return dropped_; }
  // Room for the rows of `like`, so that a new listing of its folder adds its rows without
  // moving them.
  void ReserveLike(const ListingRows& like);
  // Room for `count` rows more, of entries whose disk names have `diskUnits` units together
  // (a plain name is never longer than its disk name).
  void ReserveMore(size_t count, size_t diskUnits);

  // Appends the row of one listed entry: its plain name (none when the disk name does not
  // decrypt) and the plain size of the file in the state `info` tells, when it is known to hold
  // for that state.
  void Add(std::u16string_view diskName, std::optional<std::u16string_view> plainName,
           const sys::EntryInfo& info, std::optional<uint64_t> plainSize);

  // The row of `diskName` at the cursor or right after it (an entry added or removed since),
  // the cursor then moving past it; null, the cursor unmoved, when neither row is that entry.
  const Row* Match(std::u16string_view diskName);
  // The rows from the cursor on, appended to `to`: a listing that stopped early keeps them for
  // the listing of the rest.
  void AppendRest(ListingRows& to) const;

  std::u16string_view DiskName(const Row& row) const {
    return std::u16string_view(text_).substr(row.textAt, row.diskUnits);
  }
  std::u16string_view PlainName(const Row& row) const {
    return std::u16string_view(text_).substr(row.textAt + row.diskUnits, row.plainUnits);
  }

 private:
  void AddRow(std::u16string_view diskName, std::optional<std::u16string_view> plainName,
              const EntryStamp& stamp, std::optional<uint64_t> plainSize);

  std::vector<Row> rows_;
  std::u16string text_;
  size_t cursor_ = 0;
  bool dropped_ = false;
};

// The rows of the last listings of a few folders, keyed by the folder's backing path. A listing
// takes its folder's rows out and puts the rows of its own listing back, so that nothing is held
// while it lists; a listing of the same folder at the same time finds none.
class ListingRowsMemo {
 public:
  // The rows of the folder's last listing, taken out of the memo (empty when there are none).
  ListingRows Take(const std::u16string& folder) TSN_EXCLUDES(rowsLock);
  // Keeps the rows of a listing of the folder in place of any there, as the folder used last;
  // folders used longest ago go to make room. Rows that were dropped, or none, are not kept.
  void Put(const std::u16string& folder, ListingRows rows) TSN_EXCLUDES(rowsLock);
  // A folder moved or removed: its rows and those of every folder below it go.
  void ForgetTree(const std::u16string& folder) TSN_EXCLUDES(rowsLock);

  // How many folders and rows are kept, for tests.
  size_t FolderCount() TSN_EXCLUDES(rowsLock);
  size_t RowCount() TSN_EXCLUDES(rowsLock);

  static constexpr size_t kMaxFolders = 8;

 private:
  struct Kept {
    std::u16string folder;
    ListingRows rows;
  };

  Mutex rowsLock;
  std::vector<Kept> kept TSN_GUARDED_BY(rowsLock);  // the folder used last first
  size_t rowCount TSN_GUARDED_BY(rowsLock) = 0;
};

}  // namespace tsn
