// The rewrite of one version-1 vault file as a version-2 file: a copy of its plaintext into
// "<file>.v2tmp", then a move of the copy over the file.
#include <algorithm>
#include <mutex>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "core/migrate/VaultMigrator.h"
#include "platform/EntryKind.h"
#include "platform/File.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// Starts the temporary file afresh: a new version-2 file with a fresh FileKey and 1 MiB chunks.
// Whatever an interrupted run left under its name (a copy, a damaged file, a file under another
// key, a link) is removed itself first, never opened or followed.
bool CreateFreshTemp(const std::u16string& tempPath, const uint8_t (&masterKey)[32],
                     VaultRandomAccessFile& temp, std::string& err) {
  const sys::EntryKind leftover = sys::QueryEntryKind(tempPath);
  if (leftover != sys::EntryKind::kMissing) {
    if (leftover == sys::EntryKind::kFolder) {
      err = "同名的文件夹占用了临时文件名";
      return false;
    }
    if (!sys::RemoveFile(tempPath)) {
      err = WithWinError("删除遗留的临时文件失败: ", sys::LastWinError());
      return false;
    }
  }
  auto created = sys::File::Open(tempPath, sys::kAccessReadWrite, sys::kShareNone,
                                 sys::Disposition::kCreateNew);
  if (!created) {
    err = WithWinError("打开密文文件失败: ", sys::LastWinError());
    return false;
  }
  created->Close();
  if (!temp.Open(tempPath, masterKey, true, err)) {
    (void)sys::RemoveFile(tempPath);
    return false;
  }
  return true;
}

// Copies the plaintext in pieces of at most 1 MiB, each written under the target's mutex.
bool CopyPlaintext(VaultRandomAccessFile& source, VaultRandomAccessFile& target,
                   uint64_t plainSize, std::string& err) {
  const uint64_t piece = std::min<uint64_t>(plainSize, kVaultChunkSize);
  std::vector<uint8_t> buffer(piece);
  uint64_t offset = 0;
  std::string why;
  while (offset < plainSize) {
    const uint64_t want = std::min(piece, plainSize - offset);
    uint64_t got = 0;
    if (!source.ReadAt(offset, buffer.data(), want, got, why)) {
      err = "读 v1 块失败: " + why;
      return false;
    }
    if (got == 0) {
      err = "v1 文件实际可读长度小于头部推算";
      return false;
    }
    std::unique_lock<std::mutex> lock(target.Mutex());
    if (!target.WriteAtLocked(offset, buffer.data(), got, why)) {
      err = "写 v2 块失败: " + why;
      return false;
    }
    lock.unlock();
    target.PostJobs();
    offset += got;
  }
  return true;
}

bool SizeMatches(VaultRandomAccessFile& target, uint64_t plainSize, std::string& err) {
  std::lock_guard<std::mutex> lock(target.Mutex());
  if (target.PlainSizeLocked() == plainSize) return true;
  err = "迁移后大小不一致";
  return false;
}

}  // namespace

int MigrateLegacyFile(const std::u16string& path, const uint8_t (&masterKey)[32],
                      std::string& err) {
  // Only a regular file is rewritten; a link in its place is not followed.
  const sys::EntryKind kind = sys::QueryEntryKind(path);
  if (kind != sys::EntryKind::kFile && kind != sys::EntryKind::kMissing) {
    err = "打开失败: 不是普通文件";
    return kMigrateFailed;
  }
  VaultRandomAccessFile source;
  std::string why;
  if (!source.Open(path, masterKey, false, why)) {
    err = "打开失败: " + why;
    return kMigrateFailed;
  }
  if (source.Version() != kVaultLegacyVersion) {
    source.Close();
    return kMigrateNotLegacy;
  }
  const uint64_t plainSize = source.PlainSize();

  const std::u16string tempPath = path + u".v2tmp";
  VaultRandomAccessFile target;
  if (!CreateFreshTemp(tempPath, masterKey, target, why)) {
    err = "创建迁移临时文件失败: " + why;
    return kMigrateFailed;
  }
  bool ok = CopyPlaintext(source, target, plainSize, err) &&
            SizeMatches(target, plainSize, err) && target.Flush(err);
  // The old file was only read: closing it writes nothing.
  source.Close();
  target.Close();
  if (ok && !sys::MoveEntry(tempPath, path, sys::kMoveReplaceExisting | sys::kMoveWriteThrough)) {
    err = WithWinError("替换原文件失败: ", sys::LastWinError());
    ok = false;
  }
  if (!ok) {
    (void)sys::RemoveFile(tempPath);
    return kMigrateFailed;
  }
  return kMigrateRewritten;
}

}  // namespace tsn
