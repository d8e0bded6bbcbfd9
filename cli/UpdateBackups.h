// The backups an update makes of the installed files it replaces: each file is moved to its
// path + ".tsnbak" and moved back if the update fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tsn {

extern const char16_t kBackupSuffix[];  // ".tsnbak"

class UpdateBackups {
 public:
  // Moves `installed` aside to its backup, replacing an older backup, and remembers the file's
  // permission bits. Returns the Windows error number of a failed move, else 0.
  uint32_t MoveAside(const std::u16string& installed);
  // Moves every backup back over its installed path, in the order they were made; failures are
  // ignored. The list is emptied.
  void RestoreAll();
  // Deletes every backup; failures are ignored. The list is emptied.
  void DeleteAll();

  size_t Count() const { return backups_.size(); }
  // The permission bits the file at `installed` had when it was moved aside (POSIX only).
  std::optional<uint32_t> PermissionsOf(const std::u16string& installed) const;

 private:
  std::vector<std::u16string> backups_;
  std::map<std::u16string, std::optional<uint32_t>> permissions_;
};

// Backups left in `targetDir` (or below it) by an update that was cut short: regular files
// whose names end in ".tsnbak", symbolic links not followed.
std::vector<std::u16string> FindLeftoverBackups(const std::u16string& targetDir);

// Moves a backup back to its installed path, replacing what is there. Returns the Windows
// error number of a failed move, else 0.
uint32_t RestoreBackup(const std::u16string& backup);

}  // namespace tsn
