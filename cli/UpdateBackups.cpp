/*
 * Moves installed files aside to their path plus ".tsnbak" and moves them back. Each UpdateBackups
 * keeps its backups in creation order, plus each file's permission bits keyed by installed path.
 * RestoreAll and DeleteAll empty the backup list but keep the permissions, so PermissionsOf still
 * answers during extraction. FindLeftoverBackups and RestoreBackup work from names alone, for
 * backups left by a run that was cut short.
 */
#include "cli/UpdateBackups.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/FsPath.h"
#include "platform/File.h"
#include "platform/InstallFiles.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// Must match kBackupSuffix, since RestoreBackup strips this length from names built with
// kBackupSuffix.
constexpr std::u16string_view kSuffix = u".tsnbak";

// Moves a file over whatever is at `to`, durably; the Windows error number of a failure.
uint32_t MoveReplacing(const std::u16string& from, const std::u16string& to) {
  return sys::MoveEntry(from, to, sys::kMoveReplaceExisting | sys::kMoveWriteThrough)
             ? static_cast<uint32_t>(sys::kErrSuccess)
             : sys::LastWinError();
}

}  // namespace

const char16_t kBackupSuffix[] = u".tsnbak";

uint32_t UpdateBackups::MoveAside(const std::u16string& installed) {
  // Queried before the move, while the file is still at its installed path.
  std::optional<uint32_t> permissions = sys::QueryPermissions(installed);
  const std::u16string backup = installed + kBackupSuffix;
  const uint32_t err = MoveReplacing(installed, backup);
  if (err != sys::kErrSuccess) return err;
  backups_.push_back(backup);
  // Recorded only after a successful move; a failed file leaves no entry in either list.
  permissions_[installed] = permissions;
  return sys::kErrSuccess;
}

void UpdateBackups::RestoreAll() {
  for (const auto& backup : backups_) (void)RestoreBackup(backup);
  backups_.clear();
}

void UpdateBackups::DeleteAll() {
  for (const auto& backup : backups_) (void)sys::RemoveFile(backup);
  backups_.clear();
}

std::optional<uint32_t> UpdateBackups::PermissionsOf(const std::u16string& installed) const {
  const auto it = permissions_.find(installed);
  return it == permissions_.end() ? std::nullopt : it->second;
}

std::vector<std::u16string> FindLeftoverBackups(const std::u16string& targetDir) {
  std::vector<std::u16string> found;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      ToFsPath(targetDir), std::filesystem::directory_options::skip_permission_denied, ec);
  // The first error ends the walk, and the backups found up to then are returned.
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // Uses symlink_status, so a link named like a backup is neither followed nor returned.
    if (it->symlink_status(typeEc).type() != std::filesystem::file_type::regular) continue;
    const std::u16string name = FromFsPath(it->path().filename());
    // A file named just ".tsnbak" is skipped, since stripping the suffix would leave an empty
    // name.
    if (name.size() > kSuffix.size() && std::u16string_view(name).ends_with(kSuffix)) {
      found.push_back(FromFsPath(it->path()));
    }
  }
  return found;
}

uint32_t RestoreBackup(const std::u16string& backup) {
  // Expects a name ending in the suffix: "app.exe.tsnbak" goes back to "app.exe".
  return MoveReplacing(backup, backup.substr(0, backup.size() - kSuffix.size()));
}

}  // namespace tsn
