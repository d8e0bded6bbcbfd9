/*
 * Maps vault ids to a directory of the user's choice. The map is kept in `dirs_` and stored in
 * vaultdirs.json as one JSON object of id to UTF-8 path. Load replaces the whole map from the
 * file, and Save writes the whole map back.
 */
#include <nlohmann/json.hpp>

#include "gui/dialogs/AppPrefs.h"
#include "gui/dialogs/PrefsFile.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

std::u16string PrefsPath() { return AppDataFilePath(u"vaultdirs.json"); }

}  // namespace

std::u16string VaultDirPrefs::Get(const std::string& vaultId) const {
  const auto it = dirs_.find(vaultId);
  // An unknown id gives empty text, the same as a cleared one.
  return it != dirs_.end() ? it->second : std::u16string();
}

void VaultDirPrefs::Set(const std::string& vaultId, const std::u16string& dir) {
  // An empty directory removes the entry, so Set never stores an empty path.
  if (dir.empty()) {
    dirs_.erase(vaultId);
  } else {
    dirs_[vaultId] = dir;
  }
}

bool VaultDirPrefs::Save(std::u16string* why) const {
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [vaultId, dir] : dirs_) root[vaultId] = ToUtf8(dir);
  return SavePrefsObject(file_, PrefsPath(), root, why);
}

void VaultDirPrefs::Load() {
  // The map is cleared first, so a missing or unreadable file leaves it empty.
  dirs_.clear();
  const auto root = LoadPrefsObject(file_, PrefsPath());
  if (!root) return;
  for (const auto& [vaultId, dir] : root->items()) {
    // Values that are not strings are skipped. Their ids are dropped at the next Save.
    if (dir.is_string()) dirs_[vaultId] = ToUtf16(dir.get<std::string>());
  }
}

}  // namespace tsn
