// The backing folder of a mount: looked at before any key is asked for, made when it is missing
// (a new vault), and the folders made removed again when that mount fails.
#pragma once

#include <string>
#include <vector>

namespace tsn {

// What a mount (or a migration) is told when another one holds the backing folder: "后备目录正被
// 另一个挂载或迁移使用（同一后备目录同时只能挂载或迁移一次）: <shown>".
std::string BackingFolderInUseText(const std::u16string& shown);

class NewBackingFolder {
 public:
  // Looks at `folder` (native separators): a folder (or a link to one) is used as it is; a
  // missing one is to be made; a link that leads nowhere fails with "后备目录是指向不存在位置的
  // 符号链接: <shown>", anything else with "后备目录不是文件夹: <shown>" in `err`.
  // Messages name the folder as `shown` spells it.
  bool Check(const std::u16string& folder, const std::u16string& shown, std::string& err);

  // True when the folder was missing at the check.
  bool Missing() const { return missing_; }

  // Makes the folder with the missing folders above it and remembers which it made. False with
  // "创建后备目录失败: <shown>" in `err`.
  bool Make(std::string& err);

  // Removes what Make made, deepest first, with the lock file a failed mount leaves in it: only
  // folders that are empty then go; one that could not go yet is tried again by the next call.
  // Nothing once Keep was called.
  void RemoveMade();

  // The mount worked: the folders made stay.
  void Keep() { made_.clear(); }

 private:
  std::u16string folder_;
  std::string shown_;
  bool missing_ = false;
  std::vector<std::u16string> made_;  // deepest first
};

}  // namespace tsn
