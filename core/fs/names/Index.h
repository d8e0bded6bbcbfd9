// The case-insensitive look-up of plain names in the backing folders.
//
// A name that is not on disk under its own encrypted name may still be there under another
// letter case; finding it means the plain name of every entry of its folder. For each folder
// recently looked into the index keeps, from one listing, the folded plain name of every entry
// with its disk name (the first entry in listing order when several fold alike), and the stamp
// of the folder when it was listed. A look-up whose folder shows another stamp lists it again.
//
// Changes this process makes are brought into the index instead of a new listing: a change
// stamps the folder before, and when it ends the index takes the new state of the names it
// touched and the folder's new stamp, but only when the index still carried the stamp from
// before the change, no other change of the folder ran meanwhile, and the folder at its path is
// still the one the change began on. A change made by another process before ours therefore
// still shows as a stamp that no longer matches. Both stamps and the names touched are read
// through the folder as the change reached it (sys::FolderReader), which holds it open where
// reaching it again by its path would cost more.
//
// A look-up that has just read the folder's entry on its way down the path hands that stamp in,
// and the folder is not read again for it.
//
// A folder with more names than the index keeps is held as the hashes of its folded plain names
// instead (names/IndexHashes.h), each with the disk name of the entry it leads to, within
// their own share of the memory budget: a name whose hash is missing is answered as missing at
// once; one whose hash is there is answered by its entry, once that entry is seen to be still
// there under a name that folds alike (one read of its entry and its name), else from a listing
// as above. The hashes follow the same stamps and the same changes as an index does, so that what
// would make an index list its folder again drops them too; a change of ours adds the hashes of
// the names it made, and keeps those of the names it removed (a hash left over only costs a
// listing). Their share never falls below what the names of a folder of 65,536 entries take;
// hashes that do not fit it with their disk names are kept alone (every name that is there is
// then answered by a listing, every one that is not still at once), and only those that do not
// fit even so are not kept: every look-up lists the folder.
//
// What a stamp cannot tell: a change by another process that lands within the same tick of the
// folder's clock as the stamp last recorded (after a listing, or after one of our changes) and
// leaves the folder's length alone, or one made while a change of ours runs (between its two
// stamps). Such a change stays unseen until the folder's stamp moves through a change that is
// not ours, or until the index of the folder is dropped (evicted, or the folder moved or
// removed through the drive).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fs/names/EntryStamp.h"
#include "platform/Directory.h"
#include "platform/ThreadSafety.h"

namespace tsn {

// The state of a backing folder as its entry information tells it.
using FolderStamp = EntryStamp;

// Nothing when the path is no folder (missing, a file, a link).
std::optional<FolderStamp> StampOfFolder(const std::u16string& folder);
// The same from entry information already read.
std::optional<FolderStamp> StampOfFolder(const sys::EntryInfo& info);

class FolderNameIndex {
 public:
  // The plain name of one entry of a folder. `name` is empty when the entry is not one of the
  // vault. `settled` is false when that may change without the folder changing (a shell whose
  // meta file cannot be read yet).
  struct PlainName {
    std::optional<std::u16string> name;
    bool settled = true;
  };
  using Namer = std::function<PlainName(const std::u16string& folder, const sys::FolderEntry& entry)>;

  struct Match {
    std::u16string diskName;
    bool isLink = false;
  };

  // At most `maxFolders` folders and `maxNames` names are kept, and hashes of at most
  // `maxHashBytes` bytes (0: a sixteenth of the chunk cache's budget, read when needed, but no
  // less than 16 MiB), which count in the process's memory budget (ChunkCacheChargeOther); the
  // folders used longest ago go first. A folder with more names than `maxNames` is kept as hashes.
  FolderNameIndex(Namer namer, size_t maxFolders, size_t maxNames, size_t maxHashBytes = 0);
  ~FolderNameIndex();
  FolderNameIndex(const FolderNameIndex&) = delete;
  FolderNameIndex& operator=(const FolderNameIndex&) = delete;

  // The first entry of the folder, in listing order, whose plain name equals `name` ignoring
  // case. Nothing when there is none or the folder cannot be listed. `folderInfo` (optional):
  // the folder's entry as the caller has just read it.
  std::optional<Match> Find(const std::u16string& folder, std::u16string_view name,
                            const sys::EntryInfo* folderInfo = nullptr);

  // One change of the entries of one folder by this process. It ends when it is destroyed.
  class Change {
   public:
    Change() = default;
    Change(Change&& other) noexcept;
    Change& operator=(Change&& other) noexcept;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    ~Change();

    // An entry the change may have made, removed or replaced, by its full path. Paths outside
    // the change's folder are ignored.
    void Touch(const std::u16string& entryPath);
    // A file or folder (no link) the change made at `entryPath` under `plainName`, touched with
    // what it is: the end of the change takes it as such instead of reading it back.
    void Made(const std::u16string& entryPath, std::u16string_view plainName);
    const std::u16string& Folder() const { return folder_; }

   private:
    friend class FolderNameIndex;
    void End();

    FolderNameIndex* index_ = nullptr;
    std::u16string folder_;
    uint64_t epoch_ = 0;
    bool alone_ = false;  // no other change of the folder was running when this one began
    // The folder as it was reached when the change began: both stamps and the names touched are
    // read through it, so that they all describe that one folder even when others put another
    // in its place meanwhile (which the next look-up then sees by its stamp).
    std::optional<sys::FolderReader> reader_;
    std::optional<FolderStamp> before_;
    std::vector<std::u16string> touched_;  // names in the folder
    // Beside touched_, by place: the folded plain name of an entry the change made, where known.
    std::vector<std::optional<std::u16string>> madeKeys_;
  };

  // Begins a change of the folder's entries: call before the first of them is made. The stamp
  // it begins with is read here, never taken from earlier in the request: the index may by then
  // describe the folder as it was at that earlier stamp, with a change of ours made since that
  // it did not take in, and this change's end would step over it.
  Change BeginChange(const std::u16string& folder);

  // Drops what is known of the folder and of every folder below it (moved or removed).
  void ForgetTree(const std::u16string& folder);

  // What is held now, for tests.
  size_t FolderCount();
  size_t NameCount();
  size_t HashBytes();
  // New bounds for names and hashes (tests): what is held beyond them goes.
  void SetBounds(size_t maxNames, size_t maxHashBytes);

 private:
  struct Slot;
  struct Listed;
  struct TouchedName;

  // The index of one folder from one listing; nothing when it cannot be listed.
  // `key`: a folded name whose first entry in listing order goes to `match`.
  std::optional<Listed> ListFolder(const std::u16string& folder, const FolderStamp& stamp,
                                   const std::u16string& key, std::optional<Match>& match);
  std::vector<TouchedName> NameTouched(const std::u16string& folder,
                                       const std::vector<std::u16string>& names,
                                       const std::vector<std::optional<std::u16string>>* madeKeys = nullptr,
                                       const sys::FolderReader* reader = nullptr);
  void EndChange(Change& change);
  // The rest need the lock.
  Slot* SlotOf(const std::u16string& folder) TSN_REQUIRES(mutex_);
  Slot& SlotFor(const std::u16string& folder) TSN_REQUIRES(mutex_);
  void Store(const std::u16string& folder, Listed&& listed) TSN_REQUIRES(mutex_);
  static bool Apply(Slot& slot, const std::vector<TouchedName>& touched);
  void Recount(Slot& slot) TSN_REQUIRES(mutex_);
  size_t HashBudget() const TSN_REQUIRES(mutex_);
  bool FitHashes(Listed& listed) TSN_REQUIRES(mutex_);
  void Invalidate(Slot& slot) TSN_REQUIRES(mutex_);
  void EraseIfIdle(Slot& slot) TSN_REQUIRES(mutex_);
  void Trim() TSN_REQUIRES(mutex_);

  Namer namer_;
  const size_t maxFolders_;
  std::atomic<size_t> maxNames_;
  Mutex mutex_;
  size_t maxHashBytes_ TSN_GUARDED_BY(mutex_);
  std::list<Slot> slots_ TSN_GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::u16string, std::list<Slot>::iterator> byFolder_ TSN_GUARDED_BY(mutex_);
  size_t names_ TSN_GUARDED_BY(mutex_) = 0;
  size_t hashBytes_ TSN_GUARDED_BY(mutex_) = 0;  // charged to the memory budget
  uint64_t epochs_ TSN_GUARDED_BY(mutex_) = 0;
};

}  // namespace tsn
