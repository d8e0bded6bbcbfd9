// The open-file table: one record, one file object and one chunk cache per open content file.
#include <cstdio>
#include <utility>

#include "core/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/EntryChange.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

bool IsBelow(const std::u16string& path, const std::u16string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == sys::kPathSeparator || path[folder.size()] == u'\\');
}

}  // namespace

NTSTATUS VaultFsCore::OpenBackingFile(OpenFileCtx* ctx, bool create) {
  if (passthrough) {
    std::optional<sys::File> file =
        sys::File::Open(ctx->backingPath, sys::kAccessReadWrite, sys::kShareAll,
                        create ? sys::Disposition::kOpenAlways : sys::Disposition::kOpenExisting);
    if (!file) {
      return create ? ChangeFailedStatus(sys::LastWinError(), STATUS_ACCESS_DENIED)
                    : STATUS_ACCESS_DENIED;
    }
    ctx->handle = std::move(*file);
    return STATUS_SUCCESS;
  }

  std::unique_lock<std::mutex> guard(fcbLock);
  for (;;) {
    const auto found = openFiles.find(ctx->backingPath);
    if (found == openFiles.end()) break;
    if (!found->second->closing) {
      ++found->second->openCount;
      ctx->fcb = found->second;
      return STATUS_SUCCESS;
    }
    fcbClosed.wait(guard);  // its last close is still writing it back
  }
  auto file = std::make_unique<VaultRandomAccessFile>();
  std::string err;
  uint32_t winErr = 0;
  if (!file->Open(ctx->backingPath, masterKey, create, err, &winErr)) {
    return create ? ChangeFailedStatus(winErr, STATUS_ACCESS_DENIED) : STATUS_ACCESS_DENIED;
  }
  auto fcb = std::make_shared<FileFcb>();
  fcb->file = std::move(file);
  fcb->path = ctx->backingPath;
  fcb->openCount = 1;
  openFiles.emplace(fcb->path, fcb);
  ctx->fcb = std::move(fcb);
  return STATUS_SUCCESS;
}

// One context lets go of its record. The last one writes the file back and closes it outside
// fcbLock; until that is over the record stays in the table as closing, so that an open of the
// same path waits rather than build a second file object over the same backing file.
void VaultFsCore::ReleaseFcb(std::shared_ptr<FileFcb> fcb) {
  bool deleted;
  {
    std::lock_guard<std::mutex> guard(fcbLock);
    if (--fcb->openCount > 0) return;
    deleted = fcb->deleted;
    const auto found = openFiles.find(fcb->path);
    fcb->closing = !deleted && found != openFiles.end() && found->second == fcb;
  }
  bool written = false;
  uint8_t version = 0;
  uint64_t plainSize = 0;
  if (!deleted) {
    std::string err;
    written = fcb->file->Flush(err);
    if (!written && sys::GetEnv("TESSARINE_WINFSP_DEBUG")) {
      std::fprintf(stderr, "[tessarine] Close 写回失败: %s\n", err.c_str());
    }
    version = fcb->file->Version();
    plainSize = fcb->file->PlainSize();
  }
  fcb->file->Close();
  if (written) {
    std::u16string closedPath;
    {
      std::lock_guard<std::mutex> guard(fcbLock);
      closedPath = fcb->path;
    }
    // The backing file's times moved with the write-back: the last change is its last write.
    if (const uint64_t changed = fcb->changeTime.load()) {
      (void)sys::SetEntryTimes(closedPath, false, 0, 0, changed);
    }
    // While the record is still closing, so that no new file object writes meanwhile.
    sizeMemo.RememberClosedSize(closedPath, version, plainSize);
  }
  if (!fcb->shellToRemove.empty()) {
    const std::vector<FolderNameIndex::Change> change = translator.BeginEntryChanges({fcb->shellToRemove});
    sys::RemoveFolder(fcb->shellToRemove);
  }
  {
    std::lock_guard<std::mutex> guard(fcbLock);
    if (fcb->closing) {
      fcb->closing = false;
      const auto found = openFiles.find(fcb->path);
      if (found != openFiles.end() && found->second == fcb) openFiles.erase(found);
    }
    // The record and its closed file object go before a waiting open can build the next one.
    fcb.reset();
  }
  fcbClosed.notify_all();
}

void VaultFsCore::FcbRekey(OpenFileCtx* ctx) {
  if (!ctx->fcb) return;
  std::lock_guard<std::mutex> guard(fcbLock);
  FcbRekeyLocked(ctx);
}

void VaultFsCore::FcbRekeyLocked(OpenFileCtx* ctx) {
  FileFcb* fcb = ctx->fcb.get();
  if (fcb == nullptr || fcb->deleted || fcb->path == ctx->backingPath) return;
  // Only this record's own entry goes: a record kept out of the table by an earlier collision
  // must not take another record's entry with it.
  const auto old = openFiles.find(fcb->path);
  if (old != openFiles.end() && old->second.get() == fcb) openFiles.erase(old);
  std::shared_ptr<FileFcb> self = ctx->fcb;
  fcb->path = ctx->backingPath;
  openFiles.emplace(fcb->path, std::move(self));  // an entry already there stays
}

void VaultFsCore::FcbMarkDeletedByPath(const std::u16string& backingPath) {
  {
    std::lock_guard<std::mutex> guard(fcbLock);
    FcbMarkDeletedByPathLocked(backingPath);
  }
  fcbClosed.notify_all();
}

void VaultFsCore::FcbMarkDeletedByPathLocked(const std::u16string& backingPath) {
  const auto found = openFiles.find(backingPath);
  if (found == openFiles.end()) return;
  found->second->deleted = true;
  found->second->closing = false;  // no longer in the table: nobody waits for it
  openFiles.erase(found);
  fcbClosed.notify_all();
}

void VaultFsCore::FcbRekeyTreeLocked(const std::u16string& oldFolder,
                                     const std::u16string& newFolder) {
  std::vector<std::shared_ptr<FileFcb>> moved;
  for (auto it = openFiles.lower_bound(oldFolder); it != openFiles.end();) {
    if (it->first.compare(0, oldFolder.size(), oldFolder) != 0) break;
    if (IsBelow(it->first, oldFolder)) {
      moved.push_back(it->second);
      it = openFiles.erase(it);
    } else {
      ++it;
    }
  }
  for (std::shared_ptr<FileFcb>& fcb : moved) {
    fcb->path = newFolder + fcb->path.substr(oldFolder.size());
    const std::u16string key = fcb->path;
    openFiles.emplace(key, std::move(fcb));  // an entry already there stays
  }
}

}  // namespace tsn
