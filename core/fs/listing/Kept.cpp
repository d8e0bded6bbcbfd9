/*
 * Keeps one process-wide ledger of the kept listings, ordered from the one used last, whose total
 * bytes are charged to the chunk cache. A KeptListing adds its entry in Keep, moves it to the
 * front in Use, and removes it in Drop or its destructor; a move hands the entry to the new
 * object. Keep makes room by taking listings from the back, trying each owner's pages lock and
 * passing over any that is held. All ledger state is guarded by ledger.mutex, taken after the
 * caller's own pages lock.
 */
#include "core/fs/listing/Kept.h"

#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

#include "core/file/ChunkCacheLedger.h"

namespace tsn {
namespace {

// The pointers let Keep empty another folder's slot under that folder's lock; bytes is what was
// charged for it.
struct KeptEntry {
  KeptListing* owner;
  std::mutex* lock;  // the owner's pages lock
  std::unique_ptr<Fsp::SortedListing>* listing;
  uint64_t bytes;
};

struct ListingLedger {
  std::mutex mutex;
  std::list<KeptEntry> used;  // most recently used first
  // At most one entry per owner; list iterators survive splice and the erasure of other entries,
  // so the map may hold them.
  std::unordered_map<const KeptListing*, std::list<KeptEntry>::iterator> where;
  uint64_t held = 0;
  uint64_t budget = 0;  // 0: an eighth of the chunk cache's budget
};

// Never destroyed, so that a folder closed while the process exits still finds it.
ListingLedger& TheLedger() {
  static ListingLedger* ledger = new ListingLedger();
  return *ledger;
}

uint64_t BudgetLocked(const ListingLedger& ledger) {
  // For example, a chunk-cache budget of 512 MiB with no budget set gives 64 MiB.
  return ledger.budget != 0 ? ledger.budget : ChunkCacheBudget() / 8;
}

// Takes one entry out; ledger.mutex held.
void ForgetLocked(ListingLedger& ledger, std::list<KeptEntry>::iterator entry) {
  ledger.held -= entry->bytes;
  ChunkCacheChargeOther(-static_cast<int64_t>(entry->bytes));
  ledger.where.erase(entry->owner);
  ledger.used.erase(entry);
}

void Forget(const KeptListing* owner) {
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  const auto found = ledger.where.find(owner);
  if (found != ledger.where.end()) ForgetLocked(ledger, found->second);
}

}  // namespace

KeptListing::~KeptListing() { Forget(this); }

// lock_ is set before the move assignment, which records it in the entry taken over.
KeptListing::KeptListing(KeptListing&& other, std::mutex& lock) noexcept : lock_(&lock) {
  *this = std::move(other);
}

KeptListing& KeptListing::operator=(KeptListing&& other) noexcept {
  if (this == &other) return *this;
  // Drop locks ledger.mutex itself through Forget, so it runs before the guard: std::mutex is not
  // recursive.
  Drop();
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  listing_ = std::move(other.listing_);
  const auto found = ledger.where.find(&other);
  // When `other` has no entry, only its listing moves.
  if (found == ledger.where.end()) return *this;
  const auto entry = found->second;
  ledger.where.erase(found);
  entry->owner = this;
  entry->lock = lock_;
  entry->listing = &listing_;
  ledger.where.emplace(this, entry);
  return *this;
}

Fsp::SortedListing* KeptListing::Use() {
  if (listing_ == nullptr) return nullptr;
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  const auto found = ledger.where.find(this);
  // The splice moves the entry to the front and leaves the iterator stored in `where` valid.
  if (found != ledger.where.end()) ledger.used.splice(ledger.used.begin(), ledger.used, found->second);
  return listing_.get();
}

bool KeptListing::Keep(std::unique_ptr<Fsp::SortedListing>& listing) {
  // Dropped first, so the old listing's bytes do not count against the new one.
  Drop();
  const uint64_t bytes = listing->Bytes();
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  const uint64_t budget = BudgetLocked(ledger);
  // Checked before anything is taken, so a listing too large for the whole budget drops no other.
  if (bytes > budget) return false;
  // Room from the listings used longest ago; those of folders being listed now are passed over.
  for (auto it = ledger.used.end(); ledger.held + bytes > budget && it != ledger.used.begin();) {
    const auto victim = std::prev(it);
    // Waiting here could deadlock against a folder holding its pages lock while waiting for the
    // ledger.
    if (!victim->lock->try_lock()) {
      it = victim;
      continue;
    }
    std::unique_ptr<Fsp::SortedListing> dropped = std::move(*victim->listing);
    // Copied out because ForgetLocked erases the entry; `dropped` is freed only after the unlock.
    std::mutex* victimLock = victim->lock;
    ForgetLocked(ledger, victim);  // `it` stays valid: only the entry before it goes
    victimLock->unlock();
  }
  // Room may still be short when every remaining owner was busy; the caller then keeps `listing`.
  if (ledger.held + bytes > budget) return false;
  listing_ = std::move(listing);
  ledger.used.push_front(KeptEntry{this, lock_, &listing_, bytes});
  ledger.where.emplace(this, ledger.used.begin());
  ledger.held += bytes;
  ChunkCacheChargeOther(static_cast<int64_t>(bytes));
  return true;
}

void KeptListing::Drop() {
  Forget(this);
  listing_.reset();
}

uint64_t KeptListingBytes() {
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  return ledger.held;
}

uint64_t KeptListingBudget() {
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  return BudgetLocked(ledger);
}

void SetKeptListingBudget(uint64_t bytes) {
  ListingLedger& ledger = TheLedger();
  std::lock_guard<std::mutex> guard(ledger.mutex);
  ledger.budget = bytes;
}

}  // namespace tsn
