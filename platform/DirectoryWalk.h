// Reading the entries of a folder for walks over a backing folder tree. A walk never leaves the
// tree through a link: entries are classified without following them (a symbolic link, a
// junction or any other reparse point is kLink), and a subfolder is opened from its parent
// without following a link in its name.
//
// Fallible calls leave the reason as a Windows error number in sys::LastWinError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/EntryKind.h"

namespace tsn::sys {

struct DirEntry {
  std::u16string name;  // the name as the folder spells it, without the folder's path
  EntryKind kind = EntryKind::kOther;  // never kMissing
};

// One folder being listed, "." and ".." left out, in the order the file system returns them.
class DirectoryReader {
 public:
  // Opens the folder at `path` (the caller's path is taken as it is, a link to a folder
  // included). Fails when it is missing, not a folder or cannot be listed.
  static std::optional<DirectoryReader> Open(const std::u16string& path);

  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&& other) noexcept;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The folder's path as it was opened.
  const std::u16string& Path() const;

  // Opens the subfolder `name` of this folder. Fails when that entry is a link (it is never
  // followed), not a folder, or cannot be listed.
  std::optional<DirectoryReader> OpenChild(std::u16string_view name) const;

  // The next entry. False at the end of the folder (LastWinError() is then 0) or when the
  // listing fails.
  bool Next(DirEntry& entry);

 private:
  struct State;
  explicit DirectoryReader(State* state) : state_(state) {}

  State* state_ = nullptr;
};

}  // namespace tsn::sys
