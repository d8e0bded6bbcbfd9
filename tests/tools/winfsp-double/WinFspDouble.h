// The test double of WinFsp's user-mode library (winfsp-x64.dll), built for the Windows tests
// only and never installed or shipped. It exports the library's functions that the binding calls
// and keeps what a file system was created with; in place of the kernel it takes requests from
// the tests, through the exports declared here, and serves them on its dispatcher threads by
// calling the file system's callback table with the records the real library passes.
#pragma once

#include <cstdint>

#include "platform/fsp/WinFsp.h"

namespace tsn::test {

enum class DoubleOp : uint32_t {
  kGetVolumeInfo,
  kCreate,
  kOpen,
  kOverwrite,
  kCleanup,
  kClose,
  kRead,
  kWrite,
  kFlush,
  kGetFileInfo,
  kSetFileSize,
  kCanDelete,
  kRename,
  kReadDirectory,
  kSetBasicInfo,
};

// One request as the kernel would send it. Names are mounted paths; fileContext is what Create or
// Open handed out (an output of those two, an input of the others).
struct DoubleRequest {
  DoubleOp op = DoubleOp::kGetVolumeInfo;
  const char16_t* fileName = nullptr;     // Create, Open, Cleanup, CanDelete, Rename
  const char16_t* newFileName = nullptr;  // Rename
  const char16_t* marker = nullptr;       // ReadDirectory: the last name of the page before
  UINT32 createOptions = 0;
  UINT32 grantedAccess = 0;
  UINT32 fileAttributes = 0;
  ULONG cleanupFlags = 0;
  BOOLEAN replace = 0;  // Rename: replace an existing target; Overwrite: replace the attributes
  BOOLEAN writeToEndOfFile = 0;
  UINT64 offset = 0;  // Read and Write; the new size for SetFileSize; SetBasicInfo: last write
  void* buffer = nullptr;  // Read, Write, ReadDirectory
  ULONG length = 0;
  void* fileContext = nullptr;
  // What the callback gave back.
  ULONG bytesTransferred = 0;
  FSP_FSCTL_FILE_INFO fileInfo{};
  FSP_FSCTL_VOLUME_INFO volumeInfo{};
};

// The double's own exports, found with GetProcAddress on the loaded library.
// Serves one request on a dispatcher thread and returns the callback's status once it is served;
// STATUS_DEVICE_NOT_READY when no dispatcher runs, STATUS_IO_TIMEOUT after 30 s.
using DoubleServeFn = NTSTATUS (*)(FSP_FILE_SYSTEM* fileSystem, DoubleRequest* request);
inline constexpr char kDoubleServe[] = "TsnDoubleServe";
// The file system whose dispatcher runs, waiting at most `milliseconds` for one; null if none.
using DoubleServingFn = FSP_FILE_SYSTEM* (*)(ULONG milliseconds);
inline constexpr char kDoubleServing[] = "TsnDoubleServing";
// The volume parameters and the mount point a file system was given; false for an unknown one.
using DoubleMountFn = BOOLEAN (*)(FSP_FILE_SYSTEM* fileSystem, FSP_FSCTL_VOLUME_PARAMS* params,
                                  WCHAR* mountPoint, ULONG mountPointUnits);
inline constexpr char kDoubleMount[] = "TsnDoubleMount";
// Ends a running dispatcher as the driver does when it stops the file system (its service or
// the driver stopped): requests still queued are cancelled, the threads leave by themselves,
// DispatcherResult becomes `result` and the last thread calls DispatcherStopped with Normally =
// FALSE. The threads are joined, and the dispatcher counts as stopped, only once
// FspFileSystemStopDispatcher is called. False when no dispatcher of that file system runs.
using DoubleEndDispatcherFn = BOOLEAN (*)(FSP_FILE_SYSTEM* fileSystem, NTSTATUS result);
inline constexpr char kDoubleEndDispatcher[] = "TsnDoubleEndDispatcher";
// How many file systems exist (created and not yet deleted).
using DoubleLiveFn = ULONG (*)();
inline constexpr char kDoubleLive[] = "TsnDoubleLive";

}  // namespace tsn::test
