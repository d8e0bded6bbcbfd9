// What the FUSE operations share: the open record kept in fuse_file_info::fh, the guard every
// operation runs under, calls into the callback table, and opens the bridge makes for itself.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/fsp/posix/FuseBridge.h"

namespace tsn::sys::fuse_bridge {

using Interface = FSP_FILE_SYSTEM_INTERFACE;

FspFileSystemBackend& CurrentBackend();

// The open record of fi, or null.
OpenHandle* HandleOf(const fuse_file_info* fi);

// Hands an open record to the kernel (fi->fh) and back at release.
void Adopt(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi, std::unique_ptr<OpenHandle> handle);
std::unique_ptr<OpenHandle> Disown(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi);

inline int Fail(NTSTATUS status) { return -ErrnoFromStatus(status); }

// The mounted path of a FUSE path; nothing when a segment is refused.
std::optional<std::u16string> Mounted(const char* path);

// Runs one operation. The body returns a byte count, 0, or a negated errno; an exception becomes
// STATUS_INSUFFICIENT_RESOURCES (allocation) or STATUS_UNSUCCESSFUL (anything else).
template <class Body>
int Guarded(const char* operation, const char* path, Body&& body) {
  FspFileSystemBackend& backend = CurrentBackend();
  int result;
  try {
    result = body(backend.fileSystem);
  } catch (const std::bad_alloc&) {
    result = Fail(STATUS_INSUFFICIENT_RESOURCES);
  } catch (...) {
    result = Fail(STATUS_UNSUCCESSFUL);
  }
  DebugLog(backend, operation, path, result);
  return result;
}

// Calls one entry of the table; an entry left null answers STATUS_INVALID_DEVICE_REQUEST.
template <class Entry, class... Args>
NTSTATUS Call(FSP_FILE_SYSTEM* fileSystem, Entry Interface::*entry, Args... args) {
  const auto function = fileSystem->Interface->*entry;
  return function != nullptr ? function(fileSystem, args...) : STATUS_INVALID_DEVICE_REQUEST;
}

// Cleanup and Close; an exception from them is dropped (they have no result to report).
void CallCleanup(FSP_FILE_SYSTEM* fileSystem, PVOID context, PWSTR fileName, ULONG flags);
void CallClose(FSP_FILE_SYSTEM* fileSystem, PVOID context);

// An open the bridge makes for one operation of its own (stat, unlink, rename, ...), closed
// when it goes.
class PrivateOpen {
 public:
  explicit PrivateOpen(FSP_FILE_SYSTEM* fileSystem) : fileSystem_(fileSystem) {}
  ~PrivateOpen() { Close(); }
  PrivateOpen(const PrivateOpen&) = delete;
  PrivateOpen& operator=(const PrivateOpen&) = delete;

  NTSTATUS Open(std::u16string& path, UINT32 createOptions, UINT32 grantedAccess);
  void Close();
  PVOID Context() const { return context_; }
  const FSP_FSCTL_FILE_INFO& Info() const { return info_; }
  bool IsDirectory() const { return (info_.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

 private:
  FSP_FILE_SYSTEM* fileSystem_;
  PVOID context_ = nullptr;
  bool open_ = false;
  FSP_FSCTL_FILE_INFO info_{};
};

// The information of a path: the installed query, else an open and a close.
NTSTATUS QueryByName(FSP_FILE_SYSTEM* fileSystem, std::u16string& path, FSP_FSCTL_FILE_INFO* info);

// What stat reports for a file or directory: owned by the current user, rwx for the owner only.
void FillStat(const FSP_FILE_SYSTEM& fileSystem, const FSP_FSCTL_FILE_INFO& info, struct stat* st);

}  // namespace tsn::sys::fuse_bridge
