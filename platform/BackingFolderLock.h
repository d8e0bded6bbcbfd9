// The lock a mount or a migration holds on its backing folder, so that the two never work on
// the same folder at once. It is a lock file of a fixed name inside the folder, held with an
// exclusive advisory lock (flock) on POSIX and opened without sharing on Windows. The file stays
// in the folder after release; listings of the folder leave it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsn::sys {

// The lock file's name in the backing folder.
extern const char16_t kBackingFolderLockName[];

// True for the lock file's name (exact comparison, as the folder spells it).
bool IsBackingFolderLockName(std::u16string_view name);

// True for the lock file's name in any case, as the mounted drive compares names: a drive that
// shows the backing folder as it is must neither list nor open the lock file.
bool NamesBackingFolderLock(std::u16string_view name);

class BackingFolderLock {
 public:
  // Takes the lock on `folder` without waiting. Nothing when it cannot be had;
  // sys::LastWinError() is then kErrSharingViolation when another mount or migration (of this
  // or another process) holds it, another number when the lock file cannot be made or opened.
  static std::optional<BackingFolderLock> TryAcquire(const std::u16string& folder);

  BackingFolderLock(BackingFolderLock&& other) noexcept;
  BackingFolderLock& operator=(BackingFolderLock&& other) noexcept;
  BackingFolderLock(const BackingFolderLock&) = delete;
  BackingFolderLock& operator=(const BackingFolderLock&) = delete;
  ~BackingFolderLock();

  // Gives the lock up (also done by the destructor).
  void Release();

 private:
  static constexpr intptr_t kClosed = -1;
  explicit BackingFolderLock(intptr_t handle) : handle_(handle) {}

  intptr_t handle_ = kClosed;
};

}  // namespace tsn::sys
