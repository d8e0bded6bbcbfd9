// The adapter between a file system written as a C++ class and the driver's callback table:
// FileSystemBase owns the table, whose entries are static thunks that find the object and call
// one virtual operation; FileSystemHost is one mount of such an object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/fsp/WinFsp.h"

namespace Fsp {

// A manual-reset event: set once, waited on by any number of threads.
class StopEvent {
 public:
  void Set();
  void Reset();
  void Wait();
  bool IsSet();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The callback that ReadDirectory feeds entry by entry (null: the end of the listing); 0 stops
// the listing.
using AddDirInfoFn = BOOLEAN (*)(PVOID context, FSP_FSCTL_DIR_INFO* dirInfo);

class FileSystemBase {
 public:
  FileSystemBase();
  virtual ~FileSystemBase();
  FileSystemBase(const FileSystemBase&) = delete;
  FileSystemBase& operator=(const FileSystemBase&) = delete;

  // Every operation has a default: STATUS_INVALID_DEVICE_REQUEST, except Init (success) and
  // Teardown, Cleanup and Close (nothing).
  virtual NTSTATUS Init(void* host);
  virtual void Teardown(void* host);
  virtual NTSTATUS GetVolumeInfo(FSP_FSCTL_VOLUME_INFO* volumeInfo);
  virtual NTSTATUS SetVolumeLabelW(PWSTR label, FSP_FSCTL_VOLUME_INFO* volumeInfo);
  virtual NTSTATUS GetSecurityByName(PWSTR fileName, UINT32* attributes,
                                     PSECURITY_DESCRIPTOR securityDescriptor,
                                     SIZE_T* descriptorSize);
  virtual NTSTATUS Create(PWSTR fileName, UINT32 createOptions, UINT32 grantedAccess,
                          UINT32 attributes, PSECURITY_DESCRIPTOR securityDescriptor,
                          UINT64 allocationSize, PVOID* fileContext, FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS Open(PWSTR fileName, UINT32 createOptions, UINT32 grantedAccess,
                        PVOID* fileContext, FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS Overwrite(PVOID fileContext, UINT32 attributes, BOOLEAN replaceAttributes,
                             UINT64 allocationSize, FSP_FSCTL_FILE_INFO* fileInfo);
  virtual void Cleanup(PVOID fileContext, PWSTR fileName, ULONG flags);
  virtual void Close(PVOID fileContext);
  virtual NTSTATUS Read(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                        ULONG* bytesTransferred);
  virtual NTSTATUS Write(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                         BOOLEAN writeToEndOfFile, BOOLEAN constrainedIo, ULONG* bytesTransferred,
                         FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS Flush(PVOID fileContext, FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS GetFileInfo(PVOID fileContext, FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS SetBasicInfo(PVOID fileContext, UINT32 attributes, UINT64 creationTime,
                                UINT64 lastAccessTime, UINT64 lastWriteTime, UINT64 changeTime,
                                FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS SetFileSize(PVOID fileContext, UINT64 newSize, BOOLEAN setAllocationSize,
                               FSP_FSCTL_FILE_INFO* fileInfo);
  virtual NTSTATUS CanDelete(PVOID fileContext, PWSTR fileName);
  virtual NTSTATUS Rename(PVOID fileContext, PWSTR fileName, PWSTR newFileName,
                          BOOLEAN replaceIfExists);
  virtual NTSTATUS GetSecurity(PVOID fileContext, PSECURITY_DESCRIPTOR securityDescriptor,
                               SIZE_T* descriptorSize);
  virtual NTSTATUS SetSecurity(PVOID fileContext, SECURITY_INFORMATION securityInformation,
                               PSECURITY_DESCRIPTOR modification);
  virtual NTSTATUS ReadDirectory(PVOID fileContext, PVOID buffer, UINT64 offset, ULONG length,
                                 PWSTR pattern, AddDirInfoFn addDirInfo, PVOID context);
  // One page of a listing for the driver (its ReadDirectory entry): the entries strictly after
  // `marker` in the order of SortedListing (all when it is null or empty), whether or not the
  // marker is still listed, then the end entry when they all fit. This one lists the folder
  // whole through ReadDirectory for every page; a file system that keeps a listing between the
  // pages of one open folder overrides it.
  virtual NTSTATUS ReadDirectoryPage(PVOID fileContext, PWSTR pattern, PWSTR marker, PVOID buffer,
                                     ULONG length, PULONG bytesTransferred);

  // The table handed to the driver; it must outlive the driver's file system.
  const FSP_FILE_SYSTEM_INTERFACE* Interface() const { return &fspInterface; }
  // Set once the dispatcher has stopped.
  StopEvent& DispatcherStopped() { return dispatcherStopped; }
  // Whether the dispatcher that stopped last ended by itself, not through a stop of ours: the
  // driver or its service ended the file system (WinFsp), or serving failed (the FUSE bridge).
  // Read once DispatcherStopped is set.
  bool DispatcherLost() const { return dispatcherLost.load(); }

 private:
  static NTSTATUS ThunkGetVolumeInfo(FSP_FILE_SYSTEM*, FSP_FSCTL_VOLUME_INFO*);
  static NTSTATUS ThunkSetVolumeLabel(FSP_FILE_SYSTEM*, PWSTR, FSP_FSCTL_VOLUME_INFO*);
  static NTSTATUS ThunkGetSecurityByName(FSP_FILE_SYSTEM*, PWSTR, PUINT32, PSECURITY_DESCRIPTOR,
                                         SIZE_T*);
  static NTSTATUS ThunkCreate(FSP_FILE_SYSTEM*, PWSTR, UINT32, UINT32, UINT32, PSECURITY_DESCRIPTOR,
                              UINT64, PVOID*, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkOpen(FSP_FILE_SYSTEM*, PWSTR, UINT32, UINT32, PVOID*, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkOverwrite(FSP_FILE_SYSTEM*, PVOID, UINT32, BOOLEAN, UINT64,
                                 FSP_FSCTL_FILE_INFO*);
  static VOID ThunkCleanup(FSP_FILE_SYSTEM*, PVOID, PWSTR, ULONG);
  static VOID ThunkClose(FSP_FILE_SYSTEM*, PVOID);
  static NTSTATUS ThunkRead(FSP_FILE_SYSTEM*, PVOID, PVOID, UINT64, ULONG, PULONG);
  static NTSTATUS ThunkWrite(FSP_FILE_SYSTEM*, PVOID, PVOID, UINT64, ULONG, BOOLEAN, BOOLEAN,
                             PULONG, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkFlush(FSP_FILE_SYSTEM*, PVOID, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkGetFileInfo(FSP_FILE_SYSTEM*, PVOID, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkSetBasicInfo(FSP_FILE_SYSTEM*, PVOID, UINT32, UINT64, UINT64, UINT64,
                                    UINT64, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkSetFileSize(FSP_FILE_SYSTEM*, PVOID, UINT64, BOOLEAN, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS ThunkCanDelete(FSP_FILE_SYSTEM*, PVOID, PWSTR);
  static NTSTATUS ThunkRename(FSP_FILE_SYSTEM*, PVOID, PWSTR, PWSTR, BOOLEAN);
  static NTSTATUS ThunkGetSecurity(FSP_FILE_SYSTEM*, PVOID, PSECURITY_DESCRIPTOR, SIZE_T*);
  static NTSTATUS ThunkSetSecurity(FSP_FILE_SYSTEM*, PVOID, SECURITY_INFORMATION,
                                   PSECURITY_DESCRIPTOR);
  static NTSTATUS ThunkReadDirectory(FSP_FILE_SYSTEM*, PVOID, PWSTR, PWSTR, PVOID, ULONG, PULONG);
  static VOID ThunkDispatcherStopped(FSP_FILE_SYSTEM*, BOOLEAN);

  FSP_FILE_SYSTEM_INTERFACE fspInterface;
  StopEvent dispatcherStopped;
  std::atomic<bool> dispatcherLost{false};
};

// One mount of a file system. Ending the host stops a dispatcher that was started and not yet
// stopped (one that the driver ended by itself still has its threads and handles), then removes
// the mount point and deletes the driver's file system, if one was made.
class FileSystemHost {
 public:
  explicit FileSystemHost(FileSystemBase& fileSystem) : fileSystem_(fileSystem) {}
  ~FileSystemHost();
  FileSystemHost(const FileSystemHost&) = delete;
  FileSystemHost& operator=(const FileSystemHost&) = delete;

  // Creates the driver's file system with the volume parameters of every vault and mounts it.
  // debugLog != 0 sends the driver's debug output to the standard error stream. `source`, when
  // not empty, names the folder the volume serves where the system lists its mounts
  // (FspSetVolumeSource).
  NTSTATUS Mount(PWSTR mountPoint, PVOID securityDescriptor, ULONG debugLog,
                 const std::u16string& source = {});

  // The driver's file system once Mount has succeeded, else null.
  FSP_FILE_SYSTEM* FileSystem();

  // Starts the dispatcher of the mounted file system on `threadCount` threads (0: the driver's
  // default); a stop requested before stops it at once.
  NTSTATUS StartDispatcher(ULONG threadCount);
  // Marks the host stopped and stops its dispatcher, if it has started. Any thread other than a
  // dispatcher thread, any time. The driver's stop must never run twice at once (the library
  // closes its handles again), so the dispatcher is stopped here only, under the host's lock,
  // and once.
  void RequestStop();
  bool StopRequested() const { return stopRequested_.load(); }

  // The volume parameters Mount uses, with the creation time given.
  static FSP_FSCTL_VOLUME_PARAMS VolumeParams(UINT64 creationTime);

 private:
  FileSystemBase& fileSystem_;
  // Guards fspFileSystem_: it is published only once mounted, so a concurrent stop never sees a
  // file system that a failed mount is deleting.
  std::mutex lock_;
  FSP_FILE_SYSTEM* fspFileSystem_ = nullptr;
  bool dispatcherStarted_ = false;  // under lock_
  bool dispatcherStopped_ = false;  // under lock_: the stop was called (once)
  std::atomic<bool> stopRequested_{false};

  void StopDispatcherLocked();
};

}  // namespace Fsp
