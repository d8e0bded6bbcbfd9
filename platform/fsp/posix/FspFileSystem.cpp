// Creating, mounting, unmounting and deleting a file system over libfuse.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "platform/ProcessLimits.h"
#include "platform/Utf.h"
#include "platform/posix/RealPath.h"
#include "platform/fsp/DirInfoPage.h"
#include "platform/fsp/posix/FuseBridge.h"

namespace {

using namespace tsn;
using namespace tsn::sys;


// The type the volumes are listed under ("fuse.tessarine"), which tells them from other FUSE
// volumes whatever their names.
constexpr char kSubtype[] = "tessarine";

// The text as one value of the mount options: a comma or a backslash escaped with a backslash,
// control characters written as '_'.
std::string OptionValue(const std::string& text) {
  // Each comma or backslash gets a backslash before it, and each byte below 0x20 becomes '_'. For
  // example "a,b\c" comes out as "a\,b\\c", and a tab comes out as '_'.
  std::string out;
  for (const char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += static_cast<unsigned char>(c) < 0x20 ? '_' : c;
  }
  return out;
}

// The name the volume is listed under (the source column of the mount table, the first column
// of df): the volume label when the file system gives one, else the file-system name.
std::string VolumeName(FspFileSystemBackend& backend) {
  // The label comes from GetVolumeInfo only when the interface has that callback and it succeeds.
  // Otherwise, or when the label is empty, the file-system name from the volume parameters is
  // used. If that is empty too, the result is kSubtype.
  FSP_FILE_SYSTEM& fileSystem = *backend.fileSystem;
  std::u16string name;
  FSP_FSCTL_VOLUME_INFO info{};
  if (fileSystem.Interface->GetVolumeInfo != nullptr &&
      NT_SUCCESS(fileSystem.Interface->GetVolumeInfo(&fileSystem, &info))) {
    // VolumeLabelLength counts bytes, so it is divided by the size of WCHAR and capped at 32
    // units: a length of 80 bytes gives 40 units, which is cut to 32.
    name.assign(reinterpret_cast<const char16_t*>(info.VolumeLabel),
                std::min<size_t>(info.VolumeLabelLength / sizeof(WCHAR), 32));
  }
  if (name.empty()) {
    const FSP_FSCTL_VOLUME_PARAMS& params = backend.volumeParams;
    // Copying stops at the first zero unit or at the end of the fixed array, whichever comes
    // first.
    for (size_t i = 0; i < FSP_FSCTL_VOLUME_FSNAME_UNITS && params.FileSystemName[i] != 0; ++i) {
      name += static_cast<char16_t>(params.FileSystemName[i]);
    }
  }
  return name.empty() ? std::string(kSubtype) : ToUtf8(name);
}

// A descriptor number, where -1 means no debug output. It is set by FspDebugLogSetHandle and read
// by any thread without taking the backend lock.
std::atomic<int> debugLogFd{-1};

// One line of the debug output, when the file system has it on.
void WriteDebugLine(const FspFileSystemBackend& backend, const char* line, int length) {
  const int fd = debugLogFd.load();
  // Output needs both the file system's DebugLog flag and a descriptor. A negative length, which
  // snprintf returns on error, writes nothing.
  if (backend.fileSystem->DebugLog == 0 || fd < 0 || length <= 0) return;
  // The result is ignored: a short or failed write only loses debug text.
  [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<size_t>(length));
}

// Each file open on the volume holds a backing file open in this process: the soft limit of
// open files a login gives (1024) would run out long before the hard one.
void RaiseOpenFiles(const FspFileSystemBackend& backend) {
  const std::optional<OpenFileLimit> limit = RaiseOpenFileLimit();
  // When the limit was not raised, nothing is logged.
  if (!limit) return;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "[fsp] 打开文件数上限: %llu -> %llu\n",
                                   static_cast<unsigned long long>(limit->before),
                                   static_cast<unsigned long long>(limit->after));
  // snprintf returns the length it would have written, so that length is clamped to the buffer
  // less its terminator. A would-be 200 is written as 127.
  WriteDebugLine(backend, line, std::min(length, static_cast<int>(sizeof line) - 1));
}

// The caller holds backend.lock and has checked that no session exists. The steps run in this
// order: check the name, resolve the folder, check the device, raise the limit, build the options,
// add the root node, create the session, mount, then record the result.
NTSTATUS MountLocked(FspFileSystemBackend& backend, PWSTR mountPoint) {
  const std::u16string_view requested(mountPoint);
  // Empty or malformed UTF-16 is rejected before any conversion.
  if (requested.empty() || !IsValidUtf16(requested)) return STATUS_OBJECT_NAME_INVALID;
  std::string canonical;
  const NTSTATUS resolved = fuse_bridge::ResolveMountPoint(ToUtf8(requested), canonical);
  if (!NT_SUCCESS(resolved)) return resolved;
  // The process needs read and write access to /dev/fuse. Without it the call fails here, before
  // any node or session is made.
  if (access("/dev/fuse", R_OK | W_OK) != 0) return STATUS_NO_SUCH_DEVICE;
  RaiseOpenFiles(backend);

  // With a source of "/home/u/data" this gives
  // "max_read=1048576,subtype=tessarine,fsname=/home/u/data". The fsname value is escaped so that
  // it cannot split the option list.
  const std::string options = "max_read=" + std::to_string(fuse_bridge::kMaxTransfer) +
                              ",subtype=" + kSubtype + ",fsname=" +
                              OptionValue(backend.source.empty() ? VolumeName(backend)
                                                                 : backend.source);
  // fuse_args takes char*, so the program name, the flag and the option text are all held in
  // writable buffers. argc is 3, which excludes the closing null.
  char program[] = "tessarine";
  char optionFlag[] = "-o";
  std::string optionText = options;
  char* argv[] = {program, optionFlag, optionText.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  if (!fuse_bridge::AddRootNode(backend)) return STATUS_INSUFFICIENT_RESOURCES;
  backend.session = fuse_session_new(&args, &fuse_bridge::Operations(), sizeof(fuse_lowlevel_ops),
                                     &backend);
  // The arguments are freed whether or not the session was made.
  fuse_opt_free_args(&args);
  if (backend.session == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // A failed mount destroys the session and clears the pointer. FspFileSystemSetMountPointEx only
  // refuses while a session exists, so this lets a later call try again.
  if (fuse_session_mount(backend.session, canonical.c_str()) != 0) {
    fuse_session_destroy(backend.session);
    backend.session = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  backend.mounted = true;
  backend.mountPoint = canonical;
  // The device can be empty when it was not found. UnmountLocked then unmounts without comparing.
  backend.device = fuse_bridge::MountedDevice(canonical);
  return STATUS_SUCCESS;
}

// Workers are stopped first, under backend.lock, and the session itself is left for
// FspFileSystemDelete to destroy. A second call finds mounted false and does nothing beyond
// stopping the workers.
void UnmountLocked(FspFileSystemBackend& backend) {
  fuse_bridge::StopWorkersLocked(backend);
  if (backend.mounted) {
    // A volume already taken out of the tree (by a lazy unmount of its own or from another
    // shell) leaves the folder to whatever is mounted there now: its connection is closed with
    // the file system instead.
    const bool stillThere = backend.device.empty() ||
                            fuse_bridge::MountedDevice(backend.mountPoint) == backend.device;
    if (stillThere) fuse_session_unmount(backend.session);  // lazy: open files do not keep the mount
    backend.mounted = false;
  }
}

}  // namespace

NTSTATUS FspFileSystemCreate(PCWSTR DevicePath, const FSP_FSCTL_VOLUME_PARAMS* VolumeParams,
                             const FSP_FILE_SYSTEM_INTERFACE* Interface,
                             FSP_FILE_SYSTEM** PFileSystem) {
  // The output is cleared before any other check, so every later failure leaves it null.
  if (PFileSystem == nullptr) return STATUS_INVALID_PARAMETER;
  *PFileSystem = nullptr;
  if (DevicePath == nullptr || VolumeParams == nullptr || Interface == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Both objects are allocated without throwing. If either fails both are deleted, and deleting a
  // null pointer does nothing.
  auto* record = new (std::nothrow) fuse_bridge::FileSystemRecord{};
  auto* backend = new (std::nothrow) FspFileSystemBackend;
  if (record == nullptr || backend == nullptr) {
    delete record;
    delete backend;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The fileSystem member comes first in the record, so the pointer handed out is also the
  // record's address. BackendOf and FspFileSystemDelete rely on this.
  FSP_FILE_SYSTEM* fileSystem = &record->fileSystem;
  fileSystem->Interface = Interface;
  fileSystem->DispatcherResult = STATUS_SUCCESS;
  record->backend = backend;
  backend->fileSystem = fileSystem;
  // The parameters are copied, so the caller's struct need not outlive the call.
  backend->volumeParams = *VolumeParams;
  *PFileSystem = fileSystem;
  return STATUS_SUCCESS;
}

NTSTATUS FspFileSystemSetMountPointEx(FSP_FILE_SYSTEM* FileSystem, PWSTR MountPoint,
                                      PVOID /*SecurityDescriptor*/) {
  if (fuse_bridge::BackendOf(FileSystem) == nullptr || MountPoint == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  FspFileSystemBackend& backend = *fuse_bridge::BackendOf(FileSystem);
  std::lock_guard<std::mutex> guard(backend.lock);
  // An existing session means a mount was already made.
  if (backend.session != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // Allocation failures inside MountLocked come back as bad_alloc and are turned into a status
  // here.
  try {
    return MountLocked(backend, MountPoint);
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
}

VOID FspFileSystemRemoveMountPoint(FSP_FILE_SYSTEM* FileSystem) {
  if (fuse_bridge::BackendOf(FileSystem) == nullptr) return;
  FspFileSystemBackend& backend = *fuse_bridge::BackendOf(FileSystem);
  std::lock_guard<std::mutex> guard(backend.lock);
  UnmountLocked(backend);
}

// Everything is torn down under the lock: unmount and stop the workers, set deleting so libfuse's
// teardown makes no callbacks, destroy the session, then close the eventfd. The backend is deleted
// only after the guard is gone, because the mutex lives inside it.
VOID FspFileSystemDelete(FSP_FILE_SYSTEM* FileSystem) {
  if (FileSystem == nullptr) return;
  if (FspFileSystemBackend* backend = fuse_bridge::BackendOf(FileSystem)) {
    {
      std::lock_guard<std::mutex> guard(backend->lock);
      UnmountLocked(*backend);
      backend->deleting.store(true);
      if (backend->session != nullptr) fuse_session_destroy(backend->session);
      backend->session = nullptr;
      if (backend->wakeFd >= 0) close(backend->wakeFd);
      backend->wakeFd = -1;
    }
    delete backend;
  }
  // This recovers the record allocated in FspFileSystemCreate, whose first member FileSystem
  // points at.
  delete reinterpret_cast<fuse_bridge::FileSystemRecord*>(FileSystem);
}

BOOLEAN FspFileSystemAddDirInfo(FSP_FSCTL_DIR_INFO* DirInfo, PVOID Buffer, ULONG Length,
                                PULONG PBytesTransferred) {
  return AppendDirInfo(DirInfo, Buffer, Length, PBytesTransferred);
}

VOID FspDebugLogSetHandle(HANDLE Handle) {
  // The handle carries a descriptor number, as FspStandardErrorHandle builds it. A negative value
  // turns output off.
  debugLogFd.store(static_cast<int>(reinterpret_cast<intptr_t>(Handle)));
}

namespace tsn::sys {

// Always reports the driver as available and leaves err untouched.
bool FspDriverAvailable(std::string& /*err*/) { return true; }

HANDLE FspStandardErrorHandle() { return reinterpret_cast<HANDLE>(intptr_t{STDERR_FILENO}); }

// An existing path is resolved fully. A relative path RealPath cannot resolve is joined to the
// working directory, so "data" in /home/u becomes "/home/u/data". If getcwd fails, the path stays
// as given. The folder is known to be non-empty, so path[0] is valid. The result names the next
// mount.
void FspSetVolumeSource(FSP_FILE_SYSTEM* fileSystem, const std::u16string& folder) {
  FspFileSystemBackend* backend = fuse_bridge::BackendOf(fileSystem);
  if (backend == nullptr || folder.empty()) return;
  std::string path = ToUtf8(folder);
  if (std::optional<std::string> resolved = RealPath(path)) {
    path = std::move(*resolved);
  } else if (path[0] != '/') {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      path = std::string(cwd) + "/" + path;
      std::free(cwd);
    }
  }
  std::lock_guard<std::mutex> guard(backend->lock);
  backend->source = std::move(path);
}

void FspSetFileInfoQuery(FSP_FILE_SYSTEM* fileSystem, FspFileInfoQuery query) {
  // This setter and the ones below store atomically, without backend.lock.
  if (FspFileSystemBackend* backend = fuse_bridge::BackendOf(fileSystem)) backend->query.store(query);
}

void FspSetFileWriteBack(FSP_FILE_SYSTEM* fileSystem, FspFileWriteBack writeBack) {
  if (FspFileSystemBackend* backend = fuse_bridge::BackendOf(fileSystem)) backend->writeBack.store(writeBack);
}

void FspSetDirectoryLister(FSP_FILE_SYSTEM* fileSystem, FspDirectoryLister lister) {
  if (FspFileSystemBackend* backend = fuse_bridge::BackendOf(fileSystem)) backend->lister.store(lister);
}

void FspSetRemovalCheck(FSP_FILE_SYSTEM* fileSystem, FspRemovalCheck check) {
  if (FspFileSystemBackend* backend = fuse_bridge::BackendOf(fileSystem)) backend->removalCheck.store(check);
}

void FspSetCaseSensitiveNames(FSP_FILE_SYSTEM* fileSystem, BOOLEAN caseSensitive) {
  if (FspFileSystemBackend* backend = fuse_bridge::BackendOf(fileSystem)) {
    // Any nonzero BOOLEAN counts as case-sensitive.
    backend->caseSensitive.store(caseSensitive != 0);
  }
}

namespace fuse_bridge {

bool DebugLogWanted(const FspFileSystemBackend& backend) {
  // This repeats the check in WriteDebugLine, so a caller can skip building a line nobody will
  // write.
  return backend.fileSystem->DebugLog != 0 && debugLogFd.load() >= 0;
}

void DebugLog(const FspFileSystemBackend& backend, const char* operation, const char* path,
              int result) {
  if (!DebugLogWanted(backend)) return;
  char line[1024];
  // Lines longer than 1023 bytes, as with long paths, are cut short.
  const int length = std::snprintf(line, sizeof line, "[fsp] %s %s -> %d\n", operation, path, result);
  WriteDebugLine(backend, line, std::min(length, static_cast<int>(sizeof line) - 1));
}

}  // namespace fuse_bridge
}  // namespace tsn::sys
