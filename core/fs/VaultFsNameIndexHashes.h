// The folded plain names of a folder too large for the name index, kept as 64-bit hashes: a name
// whose hash is not there is in no entry of the folder, one whose hash is there may be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tsn {

class FolderNameHashes {
 public:
  // The hash of a folded plain name.
  static uint64_t Of(std::u16string_view key);

  void Add(uint64_t hash);
  bool MayHold(uint64_t hash) const;
  // The memory the set takes.
  size_t Bytes() const { return table_.capacity() * sizeof(uint64_t); }

 private:
  // Open addressing, probed in order; 0 is a free place (a hash of 0 is kept as 1). At most half
  // of the places are taken.
  std::vector<uint64_t> table_;
  size_t count_ = 0;
};

}  // namespace tsn
