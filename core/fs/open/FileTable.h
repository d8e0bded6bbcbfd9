// The open-file table: one record, one file object and one chunk cache per open encrypted
// content file, keyed by the content file's backing path (compared as UTF-16 code units, so
// that keys are case-sensitive; every backing path comes from the path translator, which spells
// an existing entry the same way on every call).
//
// A record enters the table at the first open of its content file and leaves it when it is
// marked deleted, when its last close has written it back, or when a re-keying finds its new key
// taken. While its last close writes it back the record stays in the table as closing, and an
// open of its path waits for the end rather than build a second file object over the same file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/open/File.h"
#include "platform/ThreadSafety.h"

namespace tsn {

class OpenFileTable {
 public:
  // The lock of the table and of the fields of its records that FileFcb names. A caller takes
  // it to make several steps one for every open (a rename: the move, the re-keying and the
  // context's new paths).
  Mutex& Lock() TSN_RETURN_CAPABILITY(fcbLock) { return fcbLock; }

  // Joins the record of ctx->backingPath, or opens the file under `key` (with `create`: opens or
  // creates it) and enters a new record. False when the file cannot be opened; `winErr` then
  // holds the Windows error and the table is unchanged.
  bool Join(OpenFileCtx* ctx, const uint8_t (&key)[32], bool create, uint32_t& winErr)
      TSN_EXCLUDES(fcbLock);
  // Joins the record of ctx->backingPath when there is one, after a last close under way has
  // ended (`waited`, optional, is then set); opens nothing. False when there is no record.
  bool JoinOpen(OpenFileCtx* ctx, bool* waited = nullptr) TSN_EXCLUDES(fcbLock);

  // One context lets go of its record. True for the last one, which then writes the file back
  // and closes it and ends with EndLastClose; `deleted` tells whether the record was deleted
  // (no write-back). Until EndLastClose the record stays in the table as closing. Any other
  // context lets its reference go here, under fcbLock, so that a last close that ends meanwhile
  // leaves no record behind when a waiting open builds the next one.
  bool Leave(std::shared_ptr<FileFcb>& fcb, bool& deleted) TSN_EXCLUDES(fcbLock);
  // The last close is over: the record leaves the table, goes, and the opens waiting for it
  // go on.
  void EndLastClose(std::shared_ptr<FileFcb> fcb) TSN_EXCLUDES(fcbLock);

  // A re-keying made ready before the entry moves: each record with its new path and its new
  // entry of the table, so that applying it allocates nothing and cannot fail.
  class Rekeying {
   public:
    Rekeying() = default;
    Rekeying(Rekeying&&) = default;
    Rekeying& operator=(Rekeying&&) = default;

   private:
    friend class OpenFileTable;
    struct Move {
      std::shared_ptr<FileFcb> fcb;
      std::u16string path;
      std::u16string filePath;  // the same, for the file object
      std::map<std::u16string, std::shared_ptr<FileFcb>>::node_type entry;
    };
    std::vector<Move> moves;
  };

  // After a move: files the context's record under the context's new backing path. A record
  // marked deleted, or already under that path, is left alone; when the new key is taken the
  // record stays out of the table until its last close.
  void RekeyLocked(OpenFileCtx* ctx) TSN_REQUIRES(fcbLock);
  // The same for a record that no context being moved holds (it was opened elsewhere).
  void RekeyRecordLocked(const std::shared_ptr<FileFcb>& fcb, const std::u16string& newPath)
      TSN_REQUIRES(fcbLock);
  // Re-keys every record below a moved folder.
  void RekeyTreeLocked(const std::u16string& oldFolder, const std::u16string& newFolder)
      TSN_REQUIRES(fcbLock);
  // The two re-keyings above made ready (may throw; changes nothing), then applied without a
  // failure. fcbLock stays held from the one to the other, so that the table does not change
  // between them.
  Rekeying PrepareRekeyRecordLocked(const std::shared_ptr<FileFcb>& fcb,
                                    const std::u16string& newPath) TSN_REQUIRES(fcbLock);
  Rekeying PrepareRekeyTreeLocked(const std::u16string& oldFolder, const std::u16string& newFolder)
      TSN_REQUIRES(fcbLock);
  void ApplyLocked(Rekeying& rekeying) noexcept TSN_REQUIRES(fcbLock);
  // Marks the record under a backing path deleted and takes it out of the table.
  void MarkDeletedByPathLocked(const std::u16string& backingPath) TSN_REQUIRES(fcbLock);
  // Marks a record deleted whose backing file is gone, taking out its own entry.
  void MarkDeletedLocked(FileFcb& fcb) TSN_REQUIRES(fcbLock);
  // Wakes the opens that wait for a closing record (after MarkDeletedByPathLocked).
  void NotifyClosed() { fcbClosed.notify_all(); }

  // The record under a backing path, or null.
  std::shared_ptr<FileFcb> Find(const std::u16string& backingPath) TSN_EXCLUDES(fcbLock);
  std::shared_ptr<FileFcb> FindLocked(const std::u16string& backingPath) TSN_REQUIRES(fcbLock);
  // Every record in the table, in key order, except those whose last close is under way.
  std::vector<std::shared_ptr<FileFcb>> Snapshot() TSN_EXCLUDES(fcbLock);
  // How many records the table holds.
  size_t Count() TSN_EXCLUDES(fcbLock);
  // Whether the table holds any record, read without fcbLock: a caller about to look up path
  // after path (a listing) skips the look-ups, and the keys they need, while none is open. It
  // tells no more than a look-up made at that moment would.
  bool HasRecords() const { return recordCount.load(std::memory_order_acquire) != 0; }
  // How many last closes of files opened for change have ended so far. A caller that read an
  // entry of the backing folder, and then found no record for it, reads this before the entry
  // and after the look-up: the same count tells that no file open for change when the entry
  // was read has closed since, so a size remembered for the entry's state holds for the file.
  uint64_t ChangedCloses() const { return changedCloses.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<FileFcb> JoinLocked(const std::u16string& path, MutexLock& guard, bool* waited)
      TSN_REQUIRES(fcbLock);
  // After every change of `records`.
  void CountRecords() TSN_REQUIRES(fcbLock) {
    recordCount.store(records.size(), std::memory_order_release);
  }

  Mutex fcbLock;
  std::condition_variable fcbClosed;  // with fcbLock: a closing record left the table
  std::map<std::u16string, std::shared_ptr<FileFcb>> records TSN_GUARDED_BY(fcbLock);
  std::atomic<size_t> recordCount{0};  // records.size(), for HasRecords
  std::atomic<uint64_t> changedCloses{0};  // counted before such a record leaves the table
};

}  // namespace tsn
