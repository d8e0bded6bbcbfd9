// The directory migration: the scan for version-1 files and the rewrite of each one found.
#include "core/migrate/VaultMigrator.h"

#include <cstring>
#include <optional>
#include <vector>

#include "core/format/VaultFileFormat.h"
#include "platform/BackingFolderLock.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr const char* kFolderInUse = "后备目录正在被挂载或迁移使用，请先卸载后再迁移";

bool Report(const MigrateProgressFn& callback, const MigrateProgress& progress) {
  return !callback || callback(progress);
}

// Temporary files of writers and of earlier migrations are never examined.
bool IsTemporaryName(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  const std::u16string_view suffix = name.substr(dot);
  return suffix == u".tmp" || suffix == u".v2tmp";
}

// A version-1 vault file: its first 6 bytes are "VDFS" and the version 1 (little-endian).
bool IsLegacyVaultFile(const std::u16string& path) {
  auto file = sys::File::Open(path, sys::kAccessRead, sys::kShareRead,
                              sys::Disposition::kOpenExisting);
  if (!file) return false;
  uint8_t head[6];
  size_t got = 0;
  if (!file->ReadAt(0, head, sizeof head, &got) || got != sizeof head) return false;
  return std::memcmp(head + kHdrMagic, kVaultMagic, sizeof kVaultMagic) == 0 &&
         HeaderVersion(head) == kVaultLegacyVersion;
}

// Scans one folder depth first, in listing order, appending the version-1 files to
// `candidates`. Only regular files are examined; links are neither followed nor counted, and
// the lock file in the backing folder itself is passed over. False when the callback cancelled.
bool CollectV1Candidates(sys::FolderListing& folder, const std::u16string& folderPath,
                         bool isRoot, const MigrateProgressFn& callback, MigrateProgress& progress,
                         std::vector<std::u16string>& candidates) {
  sys::FolderEntry entry;
  while (folder.Next(entry)) {
    const std::u16string path = sys::JoinPath(folderPath, entry.name);
    if (entry.kind == sys::EntryKind::kFolder) {
      // A subfolder that cannot be listed counts as empty.
      std::optional<sys::FolderListing> child = folder.OpenChild(entry.name);
      if (child && !CollectV1Candidates(*child, path, false, callback, progress, candidates)) {
        return false;
      }
      continue;
    }
    if (entry.kind != sys::EntryKind::kFile) continue;
    if (isRoot && sys::IsBackingFolderLockName(entry.name)) continue;
    ++progress.scanned;
    progress.currentFile = path;
    if (!IsTemporaryName(entry.name) && IsLegacyVaultFile(progress.currentFile)) {
      candidates.push_back(progress.currentFile);
    }
    progress.total = static_cast<int>(candidates.size());
    if (!Report(callback, progress)) return false;
  }
  return true;
}

}  // namespace

MigrateSummary MigrateVaultDir(const std::u16string& dir, const uint8_t (&masterKey)[32],
                               const MigrateProgressFn& callback) {
  MigrateProgress progress;
  MigrateSummary summary;
  // The backing folder itself may be reached through a link; links inside it are not followed.
  std::optional<sys::FolderListing> root = sys::FolderListing::Open(dir, /*followLink=*/true);
  if (!root) return summary;  // a folder that cannot be listed holds nothing to migrate

  // A mount holds the same lock, so no file is rewritten under a running mount and no mount
  // starts while files are rewritten.
  std::optional<sys::BackingFolderLock> lock = sys::BackingFolderLock::TryAcquire(dir);
  if (!lock) {
    const uint32_t reason = sys::LastWinError();
    summary.error = reason == sys::kErrSharingViolation
                        ? kFolderInUse
                        : WithWinError("无法锁定后备目录: ", reason);
    return summary;
  }

  std::vector<std::u16string> candidates;
  const bool scanned = CollectV1Candidates(*root, dir, true, callback, progress, candidates);
  root.reset();
  summary.scanned = progress.scanned;
  summary.candidates = static_cast<int>(candidates.size());
  if (!scanned) {
    summary.cancelled = true;
    return summary;
  }

  progress.phase = 2;
  progress.total = static_cast<int>(candidates.size());
  for (const std::u16string& path : candidates) {
    progress.currentFile = path;
    progress.lastStatus = 0;
    progress.lastError.clear();
    if (!Report(callback, progress)) {
      summary.cancelled = true;
      break;
    }
    std::string err;
    const int result = MigrateLegacyFile(path, masterKey, err);
    ++progress.done;
    if (result == kMigrateRewritten) {
      ++progress.migrated;
      progress.lastStatus = 1;
    } else if (result == kMigrateFailed) {
      ++progress.failed;
      progress.lastStatus = 2;
      progress.lastError = err;
    }
    if (!Report(callback, progress)) {
      summary.cancelled = true;
      break;
    }
  }
  summary.processed = progress.done;
  summary.migrated = progress.migrated;
  summary.failed = progress.failed;
  return summary;
}

}  // namespace tsn
