#include <nlohmann/json.hpp>

#include "gui/dialogs/AppPrefs.h"
#include "gui/dialogs/PrefsFile.h"
#include "platform/File.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "service/ServiceJson.h"

namespace tsn {
namespace {

std::u16string PrefsPath() { return AppDataFilePath(u"vaultdirs.json"); }

}  // namespace

std::u16string VaultDirPrefs::Get(const std::string& vaultId) const {
  const auto it = dirs_.find(vaultId);
  return it != dirs_.end() ? it->second : std::u16string();
}

void VaultDirPrefs::Set(const std::string& vaultId, const std::u16string& dir) {
  if (dir.empty()) {
    dirs_.erase(vaultId);
  } else {
    dirs_[vaultId] = dir;
  }
}

bool VaultDirPrefs::SetAsideUnusableFile() const {
  if (unusableFile_) {
    const std::u16string path = PrefsPath();
    if (path.empty()) return false;
    const bool moved =
        sys::MoveEntry(path, path + u".bad", sys::kMoveReplaceExisting | sys::kMoveWriteThrough);
    // A file removed meanwhile is out of the way too.
    if (!moved && sys::LastWinError() != sys::kErrFileNotFound) return false;
    unusableFile_ = false;
  }
  return true;
}

void VaultDirPrefs::Save() const {
  if (!SetAsideUnusableFile()) return;
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [vaultId, dir] : dirs_) root[vaultId] = ToUtf8(dir);
  WritePrefsFile(PrefsPath(), PrefsText(root));
}

void VaultDirPrefs::Load() {
  dirs_.clear();
  unusableFile_ = false;
  const std::u16string path = PrefsPath();
  const auto text = ReadPrefsFile(path);
  if (!text) return;
  const auto root = ParseJson(*text);
  if (!root || !root->is_object()) {
    unusableFile_ = true;
    SetAsideUnusableFile();
    return;
  }
  for (const auto& [vaultId, dir] : root->items()) {
    if (dir.is_string()) dirs_[vaultId] = ToUtf16(dir.get<std::string>());
  }
}

}  // namespace tsn
