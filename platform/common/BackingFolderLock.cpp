// The lock file's name and the ownership of the held lock; taking and giving it up are the
// system bodies'.
#include "platform/BackingFolderLock.h"

#include "platform/TextCompare.h"

namespace tsn::sys {

const char16_t kBackingFolderLockName[] = u".tessarine.lock";

bool IsBackingFolderLockName(std::u16string_view name) { return name == kBackingFolderLockName; }

bool NamesBackingFolderLock(std::u16string_view name) {
  return EqualIgnoringCase(name, kBackingFolderLockName);
}

BackingFolderLock::BackingFolderLock(BackingFolderLock&& other) noexcept
    : handle_(other.handle_) {
  other.handle_ = kClosed;
}

BackingFolderLock& BackingFolderLock::operator=(BackingFolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

BackingFolderLock::~BackingFolderLock() { Release(); }

}  // namespace tsn::sys
