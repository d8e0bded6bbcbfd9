#include "core/fs/VaultFsNameIndexHashes.h"

#include <utility>

namespace tsn {
namespace {

constexpr size_t kFirstPlaces = 1024;

uint64_t Stored(uint64_t hash) { return hash == 0 ? 1 : hash; }

// The places are a power of two: the low bits of the hash pick the first one. False when the
// hash was there already.
bool Put(std::vector<uint64_t>& table, uint64_t hash) {
  const size_t mask = table.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (table[at] == hash) return false;
    if (table[at] == 0) {
      table[at] = hash;
      return true;
    }
  }
}

}  // namespace

uint64_t FolderNameHashes::Of(std::u16string_view key) {
  // FNV-1a over the code units, then a finaliser that spreads every bit over the low ones.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char16_t unit : key) {
    hash ^= static_cast<uint64_t>(unit);
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9ULL;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebULL;
  hash ^= hash >> 31;
  return hash;
}

void FolderNameHashes::Add(uint64_t hash) {
  hash = Stored(hash);
  if ((count_ + 1) * 2 > table_.size()) {
    std::vector<uint64_t> larger(table_.empty() ? kFirstPlaces : table_.size() * 2, 0);
    for (const uint64_t kept : table_) {
      if (kept != 0) Put(larger, kept);
    }
    table_ = std::move(larger);
  }
  if (Put(table_, hash)) ++count_;
}

bool FolderNameHashes::MayHold(uint64_t hash) const {
  if (table_.empty()) return false;
  hash = Stored(hash);
  const size_t mask = table_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (table_[at] == hash) return true;
    if (table_[at] == 0) return false;
  }
}

}  // namespace tsn
