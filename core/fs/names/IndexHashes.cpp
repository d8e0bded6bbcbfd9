#include "core/fs/names/IndexHashes.h"

#include <limits>
#include <utility>

#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr size_t kFirstPlaces = 1024;
constexpr uint8_t kLink = 1;
constexpr uint8_t kShadowed = 2;
constexpr uint8_t kNoName = 4;  // the disk name did not fit: the hash alone

uint64_t Stored(uint64_t hash) { return hash == 0 ? 1 : hash; }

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

const FolderNameHashes::Place* FolderNameHashes::Find(uint64_t hash) const {
  if (table_.empty()) return nullptr;
  hash = Stored(hash);
  const size_t mask = table_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (table_[at].hash == hash) return &table_[at];
    if (table_[at].hash == 0) return nullptr;
  }
}

FolderNameHashes::Place* FolderNameHashes::Find(uint64_t hash) {
  return const_cast<Place*>(std::as_const(*this).Find(hash));
}

// The place of the hash, taken for it when it was not there (`fresh`). The places are a power of
// two: the low bits of the hash pick the first one.
FolderNameHashes::Place& FolderNameHashes::Insert(uint64_t hash, bool& fresh) {
  hash = Stored(hash);
  if ((count_ + 1) * 4 > table_.size() * 3) {
    std::vector<Place> larger(table_.empty() ? kFirstPlaces : table_.size() * 2);
    const size_t mask = larger.size() - 1;
    for (const Place& kept : table_) {
      if (kept.hash == 0) continue;
      size_t at = static_cast<size_t>(kept.hash) & mask;
      while (larger[at].hash != 0) at = (at + 1) & mask;
      larger[at] = kept;
    }
    table_ = std::move(larger);
  }
  const size_t mask = table_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    Place& place = table_[at];
    if (place.hash == hash) {
      fresh = false;
      return place;
    }
    if (place.hash == 0) {
      place.hash = hash;
      place.flags = kNoName;
      ++count_;
      fresh = true;
      return place;
    }
  }
}

// Keeps the disk name with the place; false when it cannot be kept (the hash stays alone).
bool FolderNameHashes::Keep(Place& place, std::u16string_view diskName, bool isLink) {
  const std::string name = ToUtf8(diskName);
  if ((place.flags & kNoName) == 0) unusedBytes_ += place.length;  // replaced
  place.flags = static_cast<uint8_t>((place.flags & kShadowed) | (isLink ? kLink : 0));
  if (namesDropped_ || name.empty() || name.size() > std::numeric_limits<uint16_t>::max() ||
      names_.size() + name.size() > std::numeric_limits<uint32_t>::max()) {
    place.flags |= kNoName;
    return false;
  }
  place.at = static_cast<uint32_t>(names_.size());
  place.length = static_cast<uint16_t>(name.size());
  names_ += name;
  return true;
}

// Drops the bytes of names replaced since, once they are half of what is held.
void FolderNameHashes::Compact() {
  if (unusedBytes_ == 0 || unusedBytes_ * 2 < names_.size()) return;
  std::string kept;
  kept.reserve(names_.size() - unusedBytes_);
  for (Place& place : table_) {
    if (place.hash == 0 || (place.flags & kNoName)) continue;
    const uint32_t at = static_cast<uint32_t>(kept.size());
    kept.append(names_, place.at, place.length);
    place.at = at;
  }
  names_ = std::move(kept);
  unusedBytes_ = 0;
}

void FolderNameHashes::Add(uint64_t hash, std::u16string_view diskName, bool isLink) {
  bool fresh = false;
  Place& place = Insert(hash, fresh);
  if (fresh) {
    Keep(place, diskName, isLink);
  } else {
    place.flags |= kShadowed;
  }
}

void FolderNameHashes::Put(uint64_t hash, std::u16string_view diskName, bool isLink) {
  bool fresh = false;
  Place& place = Insert(hash, fresh);
  Keep(place, diskName, isLink);
  Compact();
}

void FolderNameHashes::DropNames() {
  for (Place& place : table_) {
    if (place.hash != 0) place.flags |= kNoName;
  }
  std::string().swap(names_);
  unusedBytes_ = 0;
  namesDropped_ = true;
}

bool FolderNameHashes::MayHold(uint64_t hash) const { return Find(hash) != nullptr; }

std::optional<FolderNameHashes::Entry> FolderNameHashes::Lookup(uint64_t hash) const {
  const Place* place = Find(hash);
  if (place == nullptr || (place->flags & (kShadowed | kNoName)) != 0) return std::nullopt;
  return Entry{ToUtf16(std::string_view(names_).substr(place->at, place->length)),
               (place->flags & kLink) != 0};
}

}  // namespace tsn
