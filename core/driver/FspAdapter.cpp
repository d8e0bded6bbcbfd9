/*
 * Connects the driver's C callback table to the virtual operations of a C++ object. The
 * constructor fills `fspInterface` with static thunks. Each thunk takes the object from the
 * `UserContext` of the driver's file system, calls one virtual operation and catches any
 * exception, so that none reaches the driver. The defaults refuse the request or do nothing, and a
 * subclass overrides what it serves. Directory listings pass through ReadDirectoryPage, which
 * collects, sorts and pages the entries. When the dispatcher stops, the object records how it
 * stopped and sets a StopEvent that other threads wait on.
 */
#include "core/driver/FspAdapter.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/driver/SortedListing.h"

namespace Fsp {
namespace {

// `UserContext` must already hold the object's address before the first callback arrives; Mount in
// FspHost.cpp sets it right after FspFileSystemCreate and before the mount point exists. The
// pointer is stored as a FileSystemBase*, so this static_cast from void* gives back the same base
// pointer.
FileSystemBase& Self(FSP_FILE_SYSTEM* fileSystem) {
  return *static_cast<FileSystemBase*>(fileSystem->UserContext);
}

// Runs one operation for the driver. An exception must not reach the dispatcher: running out of
// memory becomes STATUS_INSUFFICIENT_RESOURCES, anything else STATUS_UNSUCCESSFUL.
template <class Body>
NTSTATUS Guarded(Body&& body) noexcept {
  // The body's own NTSTATUS passes through unchanged; only a thrown exception is turned into a
  // status.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  } catch (...) {
    return STATUS_UNSUCCESSFUL;
  }
}

// The same for operations without a result: an exception is dropped.
template <class Body>
void GuardedVoid(Body&& body) noexcept {
  // Cleanup, Close and the dispatcher-stopped notice have no status to return, so an exception
  // from them is simply swallowed.
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

// `set_` is written under the lock so that a waiter testing its predicate cannot miss it. The
// notify comes after the lock is released, so woken threads do not block on it again at once.
void StopEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
  }
  changed_.notify_all();
}

// No notify is needed, because waiters only wake for a true `set_`.
void StopEvent::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  set_ = false;
}

void StopEvent::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate makes a Set that came before the Wait return at once and also absorbs spurious
  // wakeups.
  changed_.wait(guard, [this] { return set_; });
}

bool StopEvent::IsSet() {
  std::lock_guard<std::mutex> guard(lock_);
  return set_;
}

FileSystemBase::FileSystemBase() {
  // Zeroing first leaves every table entry that is not assigned below as null.
  std::memset(&fspInterface, 0, sizeof fspInterface);
  // Each of the 20 assigned entries is a static thunk, because the driver calls plain C function
  // pointers; the thunk finds the object through Self.
  fspInterface.GetVolumeInfo = ThunkGetVolumeInfo;
  fspInterface.SetVolumeLabel = ThunkSetVolumeLabel;
  fspInterface.GetSecurityByName = ThunkGetSecurityByName;
  fspInterface.Create = ThunkCreate;
  fspInterface.Open = ThunkOpen;
  fspInterface.Overwrite = ThunkOverwrite;
  fspInterface.Cleanup = ThunkCleanup;
  fspInterface.Close = ThunkClose;
  fspInterface.Read = ThunkRead;
  fspInterface.Write = ThunkWrite;
  fspInterface.Flush = ThunkFlush;
  fspInterface.GetFileInfo = ThunkGetFileInfo;
  fspInterface.SetBasicInfo = ThunkSetBasicInfo;
  fspInterface.SetFileSize = ThunkSetFileSize;
  fspInterface.CanDelete = ThunkCanDelete;
  fspInterface.Rename = ThunkRename;
  fspInterface.GetSecurity = ThunkGetSecurity;
  fspInterface.SetSecurity = ThunkSetSecurity;
  fspInterface.ReadDirectory = ThunkReadDirectory;
  fspInterface.DispatcherStopped = ThunkDispatcherStopped;
}

FileSystemBase::~FileSystemBase() = default;

// ---- defaults -----------------------------------------------------------------------------------

NTSTATUS FileSystemBase::Init(void*) { return STATUS_SUCCESS; }
// Init (success) and Teardown (nothing) let a subclass with no setup or teardown skip overriding
// them.
void FileSystemBase::Teardown(void*) {}
// From here on, each operation that returns a status defaults to STATUS_INVALID_DEVICE_REQUEST,
// which refuses the request until a subclass overrides it.
NTSTATUS FileSystemBase::GetVolumeInfo(FSP_FSCTL_VOLUME_INFO*) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS FileSystemBase::SetVolumeLabelW(PWSTR, FSP_FSCTL_VOLUME_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::GetSecurityByName(PWSTR, UINT32*, PSECURITY_DESCRIPTOR, SIZE_T*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::Create(PWSTR, UINT32, UINT32, UINT32, PSECURITY_DESCRIPTOR, UINT64, PVOID*,
                                FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::Open(PWSTR, UINT32, UINT32, PVOID*, FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::Overwrite(PVOID, UINT32, BOOLEAN, UINT64, FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
// Cleanup and Close report nothing, so by default they do nothing.
void FileSystemBase::Cleanup(PVOID, PWSTR, ULONG) {}
void FileSystemBase::Close(PVOID) {}
NTSTATUS FileSystemBase::Read(PVOID, PVOID, UINT64, ULONG, ULONG*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::Write(PVOID, PVOID, UINT64, ULONG, BOOLEAN, BOOLEAN, ULONG*,
                               FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::Flush(PVOID, FSP_FSCTL_FILE_INFO*) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS FileSystemBase::GetFileInfo(PVOID, FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::SetBasicInfo(PVOID, UINT32, UINT64, UINT64, UINT64, UINT64,
                                      FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::SetFileSize(PVOID, UINT64, BOOLEAN, FSP_FSCTL_FILE_INFO*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::CanDelete(PVOID, PWSTR) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS FileSystemBase::Rename(PVOID, PWSTR, PWSTR, BOOLEAN) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS FileSystemBase::GetSecurity(PVOID, PSECURITY_DESCRIPTOR, SIZE_T*) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::SetSecurity(PVOID, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS FileSystemBase::ReadDirectory(PVOID, PVOID, UINT64, ULONG, PWSTR, AddDirInfoFn, PVOID) {
  return STATUS_INVALID_DEVICE_REQUEST;
}
// ReadDirectory sends its entries through SortedListing::Collect into `listing`, with `listing` as
// the callback context. If ReadDirectory fails, its status is returned and `*bytesTransferred`
// keeps the zero that the thunk wrote.
NTSTATUS FileSystemBase::ReadDirectoryPage(PVOID fileContext, PWSTR pattern, PWSTR marker,
                                           PVOID buffer, ULONG length, PULONG bytesTransferred) {
  SortedListing listing;
  // The offset is always 0, so the whole folder is listed again for every page; the position is
  // taken from `marker` instead.
  const NTSTATUS status =
      ReadDirectory(fileContext, buffer, 0, length, pattern, SortedListing::Collect, &listing);
  if (!NT_SUCCESS(status)) return status;
  // Page picks the entries after `marker` in sorted order, so the sort must come first.
  listing.Sort();
  listing.Page(marker, buffer, length, bytesTransferred);
  return STATUS_SUCCESS;
}

// ---- thunks -------------------------------------------------------------------------------------

NTSTATUS FileSystemBase::ThunkGetVolumeInfo(FSP_FILE_SYSTEM* fs, FSP_FSCTL_VOLUME_INFO* info) {
  // Every thunk has this shape: the lambda captures the arguments by reference and runs inside
  // Guarded.
  return Guarded([&] { return Self(fs).GetVolumeInfo(info); });
}

NTSTATUS FileSystemBase::ThunkSetVolumeLabel(FSP_FILE_SYSTEM* fs, PWSTR label,
                                             FSP_FSCTL_VOLUME_INFO* info) {
  return Guarded([&] { return Self(fs).SetVolumeLabelW(label, info); });
}

NTSTATUS FileSystemBase::ThunkGetSecurityByName(FSP_FILE_SYSTEM* fs, PWSTR fileName,
                                                PUINT32 attributes, PSECURITY_DESCRIPTOR descriptor,
                                                SIZE_T* descriptorSize) {
  return Guarded(
      [&] { return Self(fs).GetSecurityByName(fileName, attributes, descriptor, descriptorSize); });
}

NTSTATUS FileSystemBase::ThunkCreate(FSP_FILE_SYSTEM* fs, PWSTR fileName, UINT32 createOptions,
                                     UINT32 grantedAccess, UINT32 attributes,
                                     PSECURITY_DESCRIPTOR descriptor, UINT64 allocationSize,
                                     PVOID* fileContext, FSP_FSCTL_FILE_INFO* info) {
  // Whatever Create or Open stores in `*fileContext` is handed back by the driver as `fileContext`
  // in later calls on that open file.
  return Guarded([&] {
    return Self(fs).Create(fileName, createOptions, grantedAccess, attributes, descriptor,
                           allocationSize, fileContext, info);
  });
}

NTSTATUS FileSystemBase::ThunkOpen(FSP_FILE_SYSTEM* fs, PWSTR fileName, UINT32 createOptions,
                                   UINT32 grantedAccess, PVOID* fileContext,
                                   FSP_FSCTL_FILE_INFO* info) {
  return Guarded(
      [&] { return Self(fs).Open(fileName, createOptions, grantedAccess, fileContext, info); });
}

NTSTATUS FileSystemBase::ThunkOverwrite(FSP_FILE_SYSTEM* fs, PVOID fileContext, UINT32 attributes,
                                        BOOLEAN replaceAttributes, UINT64 allocationSize,
                                        FSP_FSCTL_FILE_INFO* info) {
  return Guarded([&] {
    return Self(fs).Overwrite(fileContext, attributes, replaceAttributes, allocationSize, info);
  });
}

VOID FileSystemBase::ThunkCleanup(FSP_FILE_SYSTEM* fs, PVOID fileContext, PWSTR fileName,
                                  ULONG flags) {
  // An exception here cannot be reported, so GuardedVoid drops it.
  GuardedVoid([&] { Self(fs).Cleanup(fileContext, fileName, flags); });
}

VOID FileSystemBase::ThunkClose(FSP_FILE_SYSTEM* fs, PVOID fileContext) {
  GuardedVoid([&] { Self(fs).Close(fileContext); });
}

NTSTATUS FileSystemBase::ThunkRead(FSP_FILE_SYSTEM* fs, PVOID fileContext, PVOID buffer,
                                   UINT64 offset, ULONG length, PULONG bytesTransferred) {
  return Guarded([&] { return Self(fs).Read(fileContext, buffer, offset, length, bytesTransferred); });
}

NTSTATUS FileSystemBase::ThunkWrite(FSP_FILE_SYSTEM* fs, PVOID fileContext, PVOID buffer,
                                    UINT64 offset, ULONG length, BOOLEAN writeToEndOfFile,
                                    BOOLEAN constrainedIo, PULONG bytesTransferred,
                                    FSP_FSCTL_FILE_INFO* info) {
  return Guarded([&] {
    return Self(fs).Write(fileContext, buffer, offset, length, writeToEndOfFile, constrainedIo,
                          bytesTransferred, info);
  });
}

NTSTATUS FileSystemBase::ThunkFlush(FSP_FILE_SYSTEM* fs, PVOID fileContext,
                                    FSP_FSCTL_FILE_INFO* info) {
  return Guarded([&] { return Self(fs).Flush(fileContext, info); });
}

NTSTATUS FileSystemBase::ThunkGetFileInfo(FSP_FILE_SYSTEM* fs, PVOID fileContext,
                                          FSP_FSCTL_FILE_INFO* info) {
  return Guarded([&] { return Self(fs).GetFileInfo(fileContext, info); });
}

NTSTATUS FileSystemBase::ThunkSetBasicInfo(FSP_FILE_SYSTEM* fs, PVOID fileContext,
                                           UINT32 attributes, UINT64 creationTime,
                                           UINT64 lastAccessTime, UINT64 lastWriteTime,
                                           UINT64 changeTime, FSP_FSCTL_FILE_INFO* info) {
  return Guarded([&] {
    return Self(fs).SetBasicInfo(fileContext, attributes, creationTime, lastAccessTime,
                                 lastWriteTime, changeTime, info);
  });
}

NTSTATUS FileSystemBase::ThunkSetFileSize(FSP_FILE_SYSTEM* fs, PVOID fileContext, UINT64 newSize,
                                          BOOLEAN setAllocationSize, FSP_FSCTL_FILE_INFO* info) {
  return Guarded(
      [&] { return Self(fs).SetFileSize(fileContext, newSize, setAllocationSize, info); });
}

NTSTATUS FileSystemBase::ThunkCanDelete(FSP_FILE_SYSTEM* fs, PVOID fileContext, PWSTR fileName) {
  return Guarded([&] { return Self(fs).CanDelete(fileContext, fileName); });
}

NTSTATUS FileSystemBase::ThunkRename(FSP_FILE_SYSTEM* fs, PVOID fileContext, PWSTR fileName,
                                     PWSTR newFileName, BOOLEAN replaceIfExists) {
  return Guarded(
      [&] { return Self(fs).Rename(fileContext, fileName, newFileName, replaceIfExists); });
}

NTSTATUS FileSystemBase::ThunkGetSecurity(FSP_FILE_SYSTEM* fs, PVOID fileContext,
                                          PSECURITY_DESCRIPTOR descriptor, SIZE_T* descriptorSize) {
  return Guarded([&] { return Self(fs).GetSecurity(fileContext, descriptor, descriptorSize); });
}

NTSTATUS FileSystemBase::ThunkSetSecurity(FSP_FILE_SYSTEM* fs, PVOID fileContext,
                                          SECURITY_INFORMATION securityInformation,
                                          PSECURITY_DESCRIPTOR modification) {
  return Guarded(
      [&] { return Self(fs).SetSecurity(fileContext, securityInformation, modification); });
}

NTSTATUS FileSystemBase::ThunkReadDirectory(FSP_FILE_SYSTEM* fs, PVOID fileContext, PWSTR pattern,
                                            PWSTR marker, PVOID buffer, ULONG length,
                                            PULONG bytesTransferred) {
  // `*bytesTransferred` is zeroed before the call, so a failing status or a thrown exception
  // reports no bytes, while the buffer may still hold partial data.
  return Guarded([&] {
    *bytesTransferred = 0;
    return Self(fs).ReadDirectoryPage(fileContext, pattern, marker, buffer, length,
                                      bytesTransferred);
  });
}

VOID FileSystemBase::ThunkDispatcherStopped(FSP_FILE_SYSTEM* fs, BOOLEAN normally) {
  GuardedVoid([&] {
    FileSystemBase& self = Self(fs);
    // A zero `normally` means the dispatcher ended by itself rather than through a stop request.
    // The flag is stored before the event is set, so a thread woken by DispatcherStopped().Wait()
    // reads the final value from DispatcherLost.
    self.dispatcherLost.store(normally == 0);
    self.dispatcherStopped.Set();
  });
}

}  // namespace Fsp
