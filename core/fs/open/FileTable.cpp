// The open-file table and the records in it.
#include "core/fs/open/FileTable.h"

#include <utility>

#include "platform/Path.h"
#include "platform/fsp/FileTime.h"

namespace tsn {
namespace {

bool IsBelow(const std::u16string& path, const std::u16string& folder) {
  return path != folder && sys::IsSameOrBelow(path, folder);
}

// A table entry of its own, for a record's new key, made before anything changes.
std::map<std::u16string, std::shared_ptr<FileFcb>>::node_type LooseEntry(
    const std::u16string& key, const std::shared_ptr<FileFcb>& fcb) {
  std::map<std::u16string, std::shared_ptr<FileFcb>> one;
  one.emplace(key, fcb);
  return one.extract(one.begin());
}

}  // namespace

std::atomic<void (*)(const FileFcb&, int)> FileFcb::lifeHook{nullptr};

FileFcb::FileFcb() {
  if (auto hook = lifeHook.load()) hook(*this, +1);
}

FileFcb::~FileFcb() {
  if (auto hook = lifeHook.load()) hook(*this, -1);
}

void FileFcb::NoteChange() { changeTime.store(sys::FileTimeNow()); }

// The record of `path` with one more open, after the last close under way (if any) is over;
// null when there is none.
std::shared_ptr<FileFcb> OpenFileTable::JoinLocked(const std::u16string& path, MutexLock& guard,
                                                   bool* waited) {
  for (;;) {
    const auto found = records.find(path);
    if (found == records.end()) return nullptr;
    if (!found->second->closing) {
      ++found->second->openCount;
      return found->second;
    }
    if (waited != nullptr) *waited = true;
    guard.Wait(fcbClosed);  // its last close is still writing it back
  }
}

bool OpenFileTable::Join(OpenFileCtx* ctx, const uint8_t (&key)[32], bool create, uint32_t& winErr) {
  MutexLock guard(fcbLock);
  if ((ctx->fcb = JoinLocked(ctx->backingPath, guard, nullptr))) {
    ctx->fcb->changing = ctx->fcb->changing || ctx->writable;
    return true;
  }
  auto file = std::make_unique<VaultRandomAccessFile>();
  std::string err;
  winErr = 0;
  if (!file->Open(ctx->backingPath, key, create, err, &winErr)) return false;
  auto fcb = std::make_shared<FileFcb>();
  fcb->file = std::move(file);
  fcb->path = ctx->backingPath;
  fcb->openCount = 1;
  fcb->changing = ctx->writable;
  records.emplace(fcb->path, fcb);
  CountRecords();
  ctx->fcb = std::move(fcb);
  return true;
}

bool OpenFileTable::JoinOpen(OpenFileCtx* ctx, bool* waited) {
  MutexLock guard(fcbLock);
  ctx->fcb = JoinLocked(ctx->backingPath, guard, waited);
  if (ctx->fcb) ctx->fcb->changing = ctx->fcb->changing || ctx->writable;
  return ctx->fcb != nullptr;
}

bool OpenFileTable::Leave(std::shared_ptr<FileFcb>& fcb, bool& deleted) {
  MutexLock guard(fcbLock);
  if (--fcb->openCount > 0) {
    fcb.reset();
    return false;
  }
  deleted = fcb->deleted;
  const auto found = records.find(fcb->path);
  fcb->closing = !deleted && found != records.end() && found->second == fcb;
  return true;
}

void OpenFileTable::EndLastClose(std::shared_ptr<FileFcb> fcb) {
  {
    MutexLock guard(fcbLock);
    // Counted before the record goes, so that whoever finds no record afterwards sees it.
    if (fcb->changing) changedCloses.fetch_add(1, std::memory_order_acq_rel);
    if (fcb->closing) {
      fcb->closing = false;
      const auto found = records.find(fcb->path);
      if (found != records.end() && found->second == fcb) records.erase(found);
      CountRecords();
    }
    // The record and its closed file object go before a waiting open can build the next one.
    fcb.reset();
  }
  fcbClosed.notify_all();
}

void OpenFileTable::RekeyLocked(OpenFileCtx* ctx) {
  if (ctx->fcb) RekeyRecordLocked(ctx->fcb, ctx->backingPath);
}

void OpenFileTable::RekeyRecordLocked(const std::shared_ptr<FileFcb>& fcb,
                                      const std::u16string& newPath) {
  Rekeying rekeying = PrepareRekeyRecordLocked(fcb, newPath);
  ApplyLocked(rekeying);
}

void OpenFileTable::RekeyTreeLocked(const std::u16string& oldFolder,
                                    const std::u16string& newFolder) {
  Rekeying rekeying = PrepareRekeyTreeLocked(oldFolder, newFolder);
  ApplyLocked(rekeying);
}

OpenFileTable::Rekeying OpenFileTable::PrepareRekeyRecordLocked(
    const std::shared_ptr<FileFcb>& fcb, const std::u16string& newPath) {
  Rekeying rekeying;
  if (!fcb || fcb->deleted || fcb->path == newPath) return rekeying;
  rekeying.moves.push_back({fcb, newPath, newPath, LooseEntry(newPath, fcb)});
  return rekeying;
}

OpenFileTable::Rekeying OpenFileTable::PrepareRekeyTreeLocked(const std::u16string& oldFolder,
                                                              const std::u16string& newFolder) {
  Rekeying rekeying;
  for (auto it = records.lower_bound(oldFolder); it != records.end(); ++it) {
    if (it->first.compare(0, oldFolder.size(), oldFolder) != 0) break;
    if (!IsBelow(it->first, oldFolder)) continue;
    std::u16string path = newFolder + it->second->path.substr(oldFolder.size());
    auto entry = LooseEntry(path, it->second);
    std::u16string filePath = path;
    rekeying.moves.push_back({it->second, std::move(path), std::move(filePath), std::move(entry)});
  }
  return rekeying;
}

void OpenFileTable::ApplyLocked(Rekeying& rekeying) noexcept {
  // Only each record's own entry goes: a record kept out of the table by an earlier collision
  // must not take another record's entry with it. Every old entry goes before a new one comes.
  for (const Rekeying::Move& move : rekeying.moves) {
    const auto old = records.find(move.fcb->path);
    if (old != records.end() && old->second == move.fcb) records.erase(old);
  }
  for (Rekeying::Move& move : rekeying.moves) {
    move.fcb->path = std::move(move.path);
    move.fcb->file->Moved(std::move(move.filePath));  // its damage lines name where it is now
    records.insert(std::move(move.entry));  // an entry already there stays
  }
  rekeying.moves.clear();
  CountRecords();
}

void OpenFileTable::MarkDeletedByPathLocked(const std::u16string& backingPath) {
  const auto found = records.find(backingPath);
  if (found == records.end()) return;
  found->second->deleted = true;
  found->second->closing = false;  // no longer in the table: nobody waits for it
  records.erase(found);
  CountRecords();
  fcbClosed.notify_all();
}

void OpenFileTable::MarkDeletedLocked(FileFcb& fcb) {
  const auto found = records.find(fcb.path);
  if (found != records.end() && found->second.get() == &fcb) records.erase(found);
  CountRecords();
  fcb.deleted = true;
}

std::shared_ptr<FileFcb> OpenFileTable::Find(const std::u16string& backingPath) {
  MutexLock guard(fcbLock);
  return FindLocked(backingPath);
}

std::shared_ptr<FileFcb> OpenFileTable::FindLocked(const std::u16string& backingPath) {
  const auto found = records.find(backingPath);
  return found == records.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<FileFcb>> OpenFileTable::Snapshot() {
  std::vector<std::shared_ptr<FileFcb>> snapshot;
  MutexLock guard(fcbLock);
  snapshot.reserve(records.size());
  for (const auto& [path, fcb] : records) {
    if (!fcb->closing) snapshot.push_back(fcb);
  }
  return snapshot;
}

size_t OpenFileTable::Count() {
  MutexLock guard(fcbLock);
  return records.size();
}

}  // namespace tsn
