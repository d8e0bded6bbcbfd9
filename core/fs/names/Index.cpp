// The per-folder index of plain names: built from one listing, checked against the folder's
// stamp at each look-up, brought up to date by this process's own changes.
#include "core/fs/names/Index.h"

#include <algorithm>
#include <utility>

#include "core/file/ChunkCacheLedger.h"
#include "core/fs/names/IndexHashes.h"
#include "platform/Path.h"
#include "platform/TextCompare.h"

namespace tsn {

namespace {

// The hashes may always take this much, whatever the chunk cache's budget: the names of a folder
// of 65,536 entries and more, so that a create there never lists the folder.
constexpr size_t kHashFloorBytes = size_t{16} << 20;

}  // namespace

std::optional<FolderStamp> StampOfFolder(const std::u16string& folder) {
  const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(folder);
  if (!info) return std::nullopt;
  return StampOfFolder(*info);
}

std::optional<FolderStamp> StampOfFolder(const sys::EntryInfo& info) {
  if (info.isLink || (info.attributes & sys::kAttrDirectory) == 0) return std::nullopt;
  return EntryStamp::OfFolder(info);
}

// The entry that a folded name leads to. `shadowed`: a later entry of the folder folds alike,
// so that once this one goes only a new listing tells what the name leads to.
struct IndexedName {
  std::u16string diskName;
  bool isLink = false;
  bool shadowed = false;
};

struct FolderNameIndex::Listed {
  FolderStamp stamp;
  std::unordered_map<std::u16string, IndexedName> byKey;  // folded plain name -> entry
  std::unordered_map<std::u16string, std::u16string> keyOf;  // disk name -> its key in byKey
  std::vector<std::u16string> unsettled;  // disk names whose plain name may still appear
  bool hashed = false;  // too many names: `hashes` holds them, byKey and keyOf stay empty
  FolderNameHashes hashes;

  // The names counted against the index's bound.
  size_t Names() const { return hashed ? 0 : byKey.size(); }
  void ToHashes() {
    for (const auto& [key, named] : byKey) {
      const uint64_t hash = FolderNameHashes::Of(key);
      hashes.Add(hash, named.diskName, named.isLink);
      if (named.shadowed) hashes.Add(hash, {}, false);
    }
    byKey = {};
    keyOf = {};
    hashed = true;
  }
};

struct FolderNameIndex::Slot {
  std::u16string folder;
  bool valid = false;  // `listed` describes the folder as its stamp was
  Listed listed;
  size_t counted = 0;    // the names of this slot in names_
  size_t hashBytes = 0;  // the bytes of its hashes in hashBytes_
  uint64_t epoch = 0;    // set anew by every change that begins and by every drop
  uint32_t inFlight = 0;  // changes begun and not ended; such a slot is never evicted
};

struct FolderNameIndex::TouchedName {
  std::u16string diskName;
  bool exists = false;
  bool isLink = false;
  bool settled = true;
  std::optional<std::u16string> key;
};

FolderNameIndex::FolderNameIndex(Namer namer, size_t maxFolders, size_t maxNames,
                                 size_t maxHashBytes)
    : namer_(std::move(namer)),
      maxFolders_(maxFolders),
      maxNames_(maxNames),
      maxHashBytes_(maxHashBytes) {}

FolderNameIndex::~FolderNameIndex() {
  MutexLock guard(mutex_);
  ChunkCacheChargeOther(-static_cast<int64_t>(hashBytes_));
}

std::optional<FolderNameIndex::Match> FolderNameIndex::Find(const std::u16string& folder,
                                                            std::u16string_view name,
                                                            const sys::EntryInfo* folderInfo) {
  const std::u16string key = sys::FoldCase(name);
  const std::optional<FolderStamp> stamp =
      folderInfo != nullptr ? StampOfFolder(*folderInfo) : StampOfFolder(folder);
  if (!stamp) return std::nullopt;
  std::vector<std::u16string> unsettled;
  std::optional<FolderNameHashes::Entry> kept;
  {
    MutexLock guard(mutex_);
    const auto found = byFolder_.find(folder);
    if (found != byFolder_.end() && found->second->valid && found->second->listed.stamp == *stamp) {
      slots_.splice(slots_.begin(), slots_, found->second);
      const Listed& listed = found->second->listed;
      bool mayHold = false;
      if (listed.hashed) {
        const uint64_t hash = FolderNameHashes::Of(key);
        mayHold = listed.hashes.MayHold(hash);
        if (mayHold) kept = listed.hashes.Lookup(hash);
      } else if (const auto hit = listed.byKey.find(key); hit != listed.byKey.end()) {
        return Match{hit->second.diskName, hit->second.isLink};
      }
      if (!mayHold) {
        if (listed.unsettled.empty()) return std::nullopt;
        unsettled = listed.unsettled;
      }
    }
  }
  if (kept) {
    // A hash that is there may be another name's, and an entry removed keeps its hash: the entry
    // kept with it answers when it is still there under a name that folds alike.
    const std::optional<sys::EntryInfo> info =
        sys::GetEntryInfo(sys::JoinPath(folder, kept->diskName));
    if (info) {
      const PlainName plain = namer_(folder, sys::FolderEntry{kept->diskName, *info});
      if (plain.name && sys::FoldCase(*plain.name) == key) {
        return Match{std::move(kept->diskName), info->isLink};
      }
    }
  }
  std::optional<Match> match;
  std::optional<Listed> listed = ListFolder(folder, *stamp, key, match);
  if (!listed) return std::nullopt;
  MutexLock guard(mutex_);
  Store(folder, std::move(*listed));
  return match;
}

std::optional<FolderNameIndex::Listed> FolderNameIndex::ListFolder(const std::u16string& folder,
                                                                   const FolderStamp& stamp,
                                                                   const std::u16string& key,
                                                                   std::optional<Match>& match) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
  if (!listing) return std::nullopt;
  Listed listed;
  listed.stamp = stamp;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    const PlainName plain = namer_(folder, entry);
    if (!plain.settled) listed.unsettled.push_back(entry.name);
    if (!plain.name) continue;
    std::u16string entryKey = sys::FoldCase(*plain.name);
    if (!match && entryKey == key) match = Match{entry.name, entry.info.isLink};
    if (listed.hashed) {
      listed.hashes.Add(FolderNameHashes::Of(entryKey), entry.name, entry.info.isLink);
      continue;
    }
    const auto [it, inserted] =
        listed.byKey.try_emplace(entryKey, IndexedName{entry.name, entry.info.isLink});
    if (inserted) {
      listed.keyOf.emplace(entry.name, std::move(entryKey));
      if (listed.byKey.size() > maxNames_) listed.ToHashes();
    } else {
      it->second.shadowed = true;
    }
  }
  return listed;
}

std::vector<FolderNameIndex::TouchedName> FolderNameIndex::NameTouched(
    const std::u16string& folder, const std::vector<std::u16string>& names,
    const std::vector<std::optional<std::u16string>>* madeKeys, const sys::FolderReader* reader) {
  std::vector<TouchedName> touched;
  touched.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string& name = names[i];
    const bool seen = std::any_of(touched.begin(), touched.end(),
                                  [&](const TouchedName& t) { return t.diskName == name; });
    if (seen) continue;
    TouchedName t;
    t.diskName = name;
    if (madeKeys != nullptr && i < madeKeys->size() && (*madeKeys)[i]) {
      t.exists = true;
      t.key = (*madeKeys)[i];
    } else if (const std::optional<sys::EntryInfo> info =
                   reader != nullptr ? reader->EntryInfoOf(name)
                                     : sys::GetEntryInfo(sys::JoinPath(folder, name))) {
      t.exists = true;
      t.isLink = info->isLink;
      const PlainName plain = namer_(folder, sys::FolderEntry{name, *info});
      t.settled = plain.settled;
      if (plain.name) t.key = sys::FoldCase(*plain.name);
    }
    touched.push_back(std::move(t));
  }
  return touched;
}

// ---- changes ----

FolderNameIndex::Change FolderNameIndex::BeginChange(const std::u16string& folder) {
  Change change;
  change.index_ = this;
  change.folder_ = folder;
  {
    MutexLock guard(mutex_);
    Slot& slot = SlotFor(folder);
    change.alone_ = slot.inFlight == 0;
    ++slot.inFlight;
    slot.epoch = ++epochs_;
    change.epoch_ = slot.epoch;
  }
  change.reader_ = sys::FolderReader::Open(folder);
  if (change.reader_) {
    if (const std::optional<sys::EntryInfo> info = change.reader_->Info()) {
      change.before_ = StampOfFolder(*info);
    }
  }
  return change;
}

void FolderNameIndex::EndChange(Change& change) {
  std::vector<TouchedName> touched;
  std::optional<FolderStamp> after;
  bool known = true;
  // Without a stamp from before, nothing read here could be used.
  if (change.before_) {
    try {
      touched = NameTouched(change.folder_, change.touched_, &change.madeKeys_, &*change.reader_);
      if (const std::optional<sys::EntryInfo> info = change.reader_->Info()) after = StampOfFolder(*info);
    } catch (...) {
      known = false;  // out of memory: the folder's index goes instead
    }
  }
  change.reader_.reset();
  MutexLock guard(mutex_);
  Slot* slot = SlotOf(change.folder_);
  if (slot == nullptr) return;  // cannot be: a slot with a change running stays
  --slot->inFlight;
  // Only an index that described the folder just before this change, with no other change of
  // the folder running meanwhile, becomes the index of the folder after it.
  // The folder at the path must still be the one the change began on: one that others put in
  // its place meanwhile is indexed from its own listing.
  bool applied = known && change.alone_ && slot->epoch == change.epoch_ && slot->valid &&
                 change.before_ && after && slot->listed.stamp == *change.before_ &&
                 after->SameEntry(*change.before_);
  if (applied) {
    try {
      applied = Apply(*slot, touched);
      // Grown past the names an index keeps: its hashes from now on.
      if (applied && !slot->listed.hashed && slot->listed.byKey.size() > maxNames_) {
        slot->listed.ToHashes();
      }
    } catch (...) {
      applied = false;
    }
  }
  if (applied && FitHashes(slot->listed)) {
    slot->listed.stamp = *after;
    Recount(*slot);
  } else {
    Invalidate(*slot);
  }
  EraseIfIdle(*slot);
  Trim();
}

bool FolderNameIndex::Apply(Slot& slot, const std::vector<TouchedName>& touched) {
  Listed& listed = slot.listed;
  if (listed.hashed) {
    // The names made come in; those gone keep their hashes.
    for (const TouchedName& t : touched) {
      std::erase(listed.unsettled, t.diskName);
      if (!t.exists) continue;
      if (!t.settled) listed.unsettled.push_back(t.diskName);
      if (t.key) listed.hashes.Put(FolderNameHashes::Of(*t.key), t.diskName, t.isLink);
    }
    return true;
  }
  // What the touched names led to goes first, so that a name that only changed its disk name
  // (a change of letter case) does not meet itself.
  for (const TouchedName& t : touched) {
    const auto key = listed.keyOf.find(t.diskName);
    if (key != listed.keyOf.end()) {
      const auto entry = listed.byKey.find(key->second);
      if (entry != listed.byKey.end()) {
        if (entry->second.shadowed) return false;
        listed.byKey.erase(entry);
      }
      listed.keyOf.erase(key);
    }
    std::erase(listed.unsettled, t.diskName);
  }
  for (const TouchedName& t : touched) {
    if (!t.exists) continue;
    if (!t.settled) listed.unsettled.push_back(t.diskName);
    if (!t.key) continue;
    // Another entry that folds alike: which of the two a listing shows first, only a listing
    // tells.
    if (!listed.byKey.try_emplace(*t.key, IndexedName{t.diskName, t.isLink}).second) return false;
    listed.keyOf.emplace(t.diskName, *t.key);
  }
  return true;
}

void FolderNameIndex::Change::Touch(const std::u16string& entryPath) {
  if (index_ == nullptr) return;
  std::u16string name = sys::LastPathSegment(entryPath);
  if (name.empty() || sys::ParentPath(entryPath) != folder_) return;
  touched_.push_back(std::move(name));
}

void FolderNameIndex::Change::Made(const std::u16string& entryPath, std::u16string_view plainName) {
  if (index_ == nullptr) return;
  std::u16string name = sys::LastPathSegment(entryPath);
  if (name.empty() || sys::ParentPath(entryPath) != folder_) return;
  madeKeys_.resize(touched_.size());
  // The first touch of a name is the one the end of the change reads.
  auto at = std::find(touched_.begin(), touched_.end(), name);
  if (at == touched_.end()) {
    touched_.push_back(std::move(name));
    madeKeys_.emplace_back();
    at = std::prev(touched_.end());
  }
  madeKeys_[static_cast<size_t>(at - touched_.begin())] = sys::FoldCase(plainName);
}

FolderNameIndex::Change::Change(Change&& other) noexcept
    : index_(std::exchange(other.index_, nullptr)),
      folder_(std::move(other.folder_)),
      epoch_(other.epoch_),
      alone_(other.alone_),
      reader_(std::move(other.reader_)),
      before_(other.before_),
      touched_(std::move(other.touched_)),
      madeKeys_(std::move(other.madeKeys_)) {}

FolderNameIndex::Change& FolderNameIndex::Change::operator=(Change&& other) noexcept {
  if (this != &other) {
    End();
    index_ = std::exchange(other.index_, nullptr);
    folder_ = std::move(other.folder_);
    epoch_ = other.epoch_;
    alone_ = other.alone_;
    reader_ = std::move(other.reader_);
    before_ = other.before_;
    touched_ = std::move(other.touched_);
    madeKeys_ = std::move(other.madeKeys_);
  }
  return *this;
}

FolderNameIndex::Change::~Change() { End(); }

void FolderNameIndex::Change::End() {
  if (index_ == nullptr) return;
  std::exchange(index_, nullptr)->EndChange(*this);
}

void FolderNameIndex::ForgetTree(const std::u16string& folder) {
  MutexLock guard(mutex_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    Slot& slot = *it++;
    if (!sys::IsSameOrBelow(slot.folder, folder)) continue;
    Invalidate(slot);
    EraseIfIdle(slot);
  }
}

// ---- the slots (lock held) ----

FolderNameIndex::Slot* FolderNameIndex::SlotOf(const std::u16string& folder) {
  const auto found = byFolder_.find(folder);
  return found == byFolder_.end() ? nullptr : &*found->second;
}

FolderNameIndex::Slot& FolderNameIndex::SlotFor(const std::u16string& folder) {
  const auto found = byFolder_.find(folder);
  if (found != byFolder_.end()) {
    slots_.splice(slots_.begin(), slots_, found->second);
    return *found->second;
  }
  slots_.emplace_front();
  slots_.front().folder = folder;
  try {
    byFolder_.emplace(folder, slots_.begin());
  } catch (...) {
    slots_.pop_front();
    throw;
  }
  return slots_.front();
}

void FolderNameIndex::Store(const std::u16string& folder, Listed&& listed) {
  if (!listed.hashed && listed.byKey.size() > maxNames_) listed.ToHashes();  // bounds just lowered
  if (!FitHashes(listed)) {
    if (Slot* slot = SlotOf(folder)) {
      Invalidate(*slot);
      EraseIfIdle(*slot);
    }
    return;
  }
  Slot& slot = SlotFor(folder);
  slot.listed = std::move(listed);
  slot.valid = true;
  Recount(slot);
  Trim();
}

void FolderNameIndex::Recount(Slot& slot) {
  const size_t names = slot.valid ? slot.listed.Names() : 0;
  const size_t bytes = slot.valid && slot.listed.hashed ? slot.listed.hashes.Bytes() : 0;
  names_ = names_ - slot.counted + names;
  slot.counted = names;
  hashBytes_ = hashBytes_ - slot.hashBytes + bytes;
  ChunkCacheChargeOther(static_cast<int64_t>(bytes) - static_cast<int64_t>(slot.hashBytes));
  slot.hashBytes = bytes;
}

// Hashes with their disk names that do not fit their share keep the hashes alone, so that a
// name that is not in the folder is still answered at once however large the folder grows;
// false when not even those fit.
bool FolderNameIndex::FitHashes(Listed& listed) {
  if (!listed.hashed) return true;
  const size_t budget = HashBudget();
  if (listed.hashes.Bytes() <= budget) return true;
  listed.hashes.DropNames();
  return listed.hashes.Bytes() <= budget;
}

size_t FolderNameIndex::HashBudget() const {
  if (maxHashBytes_ != 0) return maxHashBytes_;
  return std::max(kHashFloorBytes, static_cast<size_t>(ChunkCacheBudget() / 16));
}

void FolderNameIndex::Invalidate(Slot& slot) {
  slot.valid = false;
  slot.listed = Listed{};
  Recount(slot);
  slot.epoch = ++epochs_;
}

void FolderNameIndex::EraseIfIdle(Slot& slot) {
  if (slot.valid || slot.inFlight > 0) return;
  const auto found = byFolder_.find(slot.folder);
  if (found == byFolder_.end()) return;
  const auto it = found->second;
  byFolder_.erase(found);
  slots_.erase(it);
}

void FolderNameIndex::Trim() {
  auto it = slots_.end();
  const size_t hashBudget = HashBudget();
  while ((slots_.size() > maxFolders_ || names_ > maxNames_ || hashBytes_ > hashBudget) &&
         it != slots_.begin()) {
    --it;
    if (it->inFlight > 0) continue;
    it->valid = false;
    Recount(*it);
    byFolder_.erase(it->folder);
    it = slots_.erase(it);
  }
}

size_t FolderNameIndex::FolderCount() {
  MutexLock guard(mutex_);
  return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(),
                                           [](const Slot& slot) { return slot.valid; }));
}

size_t FolderNameIndex::NameCount() {
  MutexLock guard(mutex_);
  return names_;
}

size_t FolderNameIndex::HashBytes() {
  MutexLock guard(mutex_);
  return hashBytes_;
}

void FolderNameIndex::SetBounds(size_t maxNames, size_t maxHashBytes) {
  MutexLock guard(mutex_);
  maxNames_ = maxNames;
  maxHashBytes_ = maxHashBytes;
  for (Slot& slot : slots_) {
    if (!slot.valid || slot.listed.hashed || slot.listed.byKey.size() <= maxNames) continue;
    slot.listed.ToHashes();
    Recount(slot);
  }
  Trim();
}

}  // namespace tsn
