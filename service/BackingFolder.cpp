#include "service/BackingFolder.h"

#include "platform/BackingFolderLock.h"
#include "platform/Directory.h"
#include "platform/EntryKind.h"
#include "platform/File.h"
#include "platform/FolderPath.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {

std::string BackingFolderInUseText(const std::u16string& shown) {
  return "后备目录正被另一个挂载或迁移使用（同一后备目录同时只能挂载或迁移一次）: " + ToUtf8(shown);
}

bool NewBackingFolder::Check(const std::u16string& folder, const std::u16string& shown,
                             std::string& err) {
  folder_ = folder;
  shown_ = ToUtf8(shown);
  made_.clear();
  const sys::EntryKind kind = sys::QueryEntryKind(folder, /*followLinks=*/true);
  missing_ = kind == sys::EntryKind::kMissing;
  // A link that leads nowhere is not a folder to make: the folder would be made where it points.
  if (missing_ && sys::QueryEntryKind(folder) == sys::EntryKind::kLink) {
    err = "后备目录是指向不存在位置的符号链接: " + shown_;
    return false;
  }
  if (missing_ || kind == sys::EntryKind::kFolder) return true;
  err = "后备目录不是文件夹: " + shown_;
  return false;
}

bool NewBackingFolder::Make(std::string& err) {
  std::vector<std::u16string> missing;
  for (std::u16string path = folder_;
       !path.empty() && sys::QueryEntryKind(path) == sys::EntryKind::kMissing;) {
    missing.push_back(path);
    std::u16string parent = sys::ParentPath(path);
    if (parent == path) break;
    path = std::move(parent);
  }
  if (sys::CreateFolderPath(folder_) != sys::kErrSuccess) {
    made_ = std::move(missing);
    RemoveMade();
    err = "创建后备目录失败: " + shown_;
    return false;
  }
  made_ = std::move(missing);
  return true;
}

void NewBackingFolder::RemoveMade() {
  if (made_.empty()) return;
  (void)sys::RemoveFile(sys::JoinPath(folder_, sys::kBackingFolderLockName));
  size_t gone = 0;
  for (const std::u16string& path : made_) {
    // A folder left by a failure to make it is not there; a folder with something in it stays,
    // and so do those above it.
    if (!sys::RemoveFolder(path) && sys::QueryEntryKind(path) != sys::EntryKind::kMissing) break;
    ++gone;
  }
  // What stayed is tried again by a later call: a folder still held open (Windows removes no
  // folder while a handle of it is open) goes once it is let go.
  made_.erase(made_.begin(), made_.begin() + static_cast<std::ptrdiff_t>(gone));
}

}  // namespace tsn
