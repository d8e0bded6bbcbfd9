// Small per-user state files in the application-data folder (the token file, offline cache
// entries): written whole in one go, in a private folder that can be listed. Moving and deleting
// them is File.h's MoveEntry and RemoveFile. Errors are Windows error numbers (kErrSuccess when
// the call worked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsn::sys {

enum class StateWriteStage { kDone, kCreate, kWrite };

struct StateWriteOutcome {
  StateWriteStage failedAt = StateWriteStage::kDone;
  uint32_t winErr = 0;
};

// Creates `path` or truncates the existing file, without sharing, hidden on Windows and private
// to the user elsewhere (0600; never through a symbolic link, never anything but a regular
// file), and writes all `size` bytes. No flush: what was written before a failure stays.
StateWriteOutcome WriteStateFile(const std::u16string& path, const void* data, size_t size);

// Creates one folder (its parent must exist), private to the user on POSIX systems. An
// existing entry gives kErrAlreadyExists.
uint32_t CreateStateFolder(const std::u16string& path);

struct StateFolderEntry {
  std::u16string name;
  bool isFolder = false;
};

// The entries of a folder in the order the system gives them, without "." and "..". Empty when
// the folder cannot be read.
std::vector<StateFolderEntry> ListStateFolder(const std::u16string& folder);

}  // namespace tsn::sys
