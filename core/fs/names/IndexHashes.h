// The folded plain names of a folder too large for the name index, kept as 64-bit hashes, each
// with the disk name of the entry it leads to: a name whose hash is not there is in no entry of
// the folder; one whose hash is there leads to the entry kept with it, once the caller has seen
// that entry is still there under that name (a hash may be another name's, and an entry removed
// keeps its hash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsn {

class FolderNameHashes {
 public:
  struct Entry {
    std::u16string diskName;
    bool isLink = false;
  };

  // The hash of a folded plain name.
  static uint64_t Of(std::u16string_view key);

  // A name as a listing meets it: the first entry of a hash keeps it, a later one that folds
  // alike marks it shadowed (only a listing tells which one leads).
  void Add(uint64_t hash, std::u16string_view diskName, bool isLink);
  // A name a change of ours made: it is what the hash leads to now (the one that folded alike
  // before is gone, or the change would have failed).
  void Put(uint64_t hash, std::u16string_view diskName, bool isLink);
  // Gives up the disk names to keep the hashes alone in less memory: every hash that is there
  // is then answered by a listing, every one that is missing still at once. Names put later are
  // not kept either.
  void DropNames();
  bool MayHold(uint64_t hash) const;
  // The entry kept with the hash; nothing when the hash is not there or is shadowed.
  std::optional<Entry> Lookup(uint64_t hash) const;
  // The memory the set takes.
  size_t Bytes() const { return table_.capacity() * sizeof(Place) + names_.capacity(); }

 private:
  struct Place {
    uint64_t hash = 0;  // 0: free (a hash of 0 is kept as 1)
    uint32_t at = 0;    // the disk name in names_, UTF-8
    uint16_t length = 0;
    uint8_t flags = 0;
  };
  Place* Find(uint64_t hash);
  const Place* Find(uint64_t hash) const;
  Place& Insert(uint64_t hash, bool& fresh);
  bool Keep(Place& place, std::u16string_view diskName, bool isLink);
  void Compact();

  // Open addressing, probed in order; at most three quarters of the places are taken.
  std::vector<Place> table_;
  size_t count_ = 0;
  std::string names_;      // the disk names, one after another
  size_t unusedBytes_ = 0;  // of names replaced since
  bool namesDropped_ = false;
};

}  // namespace tsn
