// The listings kept between the pages of open folders (listing/Pages.cpp), counted
// together across the process within its memory budget: they hold at most an eighth of the chunk
// cache's budget, and what they hold the chunks leave room for (ChunkCacheChargeOther). A listing
// that would take them past it makes room by dropping those used longest ago; one larger than
// all of it is not kept at all. A folder whose listing was dropped lists itself again for its
// next page, which still starts strictly after the marker: only the work is repeated.
//
// Lock order: a folder's pages lock, then the ledger's. The ledger only ever tries (never waits
// for) another folder's pages lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/driver/SortedListing.h"

namespace tsn {

// One open folder's slot for its kept listing. Guarded by the folder's pages lock, which every
// call but the destructor's and the move's is made under.
class KeptListing {
 public:
  explicit KeptListing(std::mutex& lock) : lock_(&lock) {}
  ~KeptListing();  // Drop()
  // A context moved (a test's copy) takes the listing; `lock` guards it from then on.
  KeptListing(KeptListing&& other, std::mutex& lock) noexcept;
  KeptListing& operator=(KeptListing&& other) noexcept;
  KeptListing(const KeptListing&) = delete;

  // The listing kept, marked as used now; null when there is none (never made, handed out to
  // its end, or dropped for room).
  Fsp::SortedListing* Use();
  // Keeps `listing` for the next pages, counted in the budget; false when it is larger than the
  // whole share of the listings (then it is not kept: the caller uses it for this page only).
  bool Keep(std::unique_ptr<Fsp::SortedListing>& listing);
  // Lets the listing go and its bytes with it.
  void Drop();

 private:
  std::mutex* lock_;
  std::unique_ptr<Fsp::SortedListing> listing_;
};

// The bytes the kept listings of the process hold now.
uint64_t KeptListingBytes();
// The most they may hold: an eighth of ChunkCacheBudget() unless set (tests; 0 puts the rule back).
uint64_t KeptListingBudget();
void SetKeptListingBudget(uint64_t bytes);

}  // namespace tsn
