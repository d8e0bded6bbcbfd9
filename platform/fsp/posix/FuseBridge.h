// The FUSE bridge behind WinFsp.h on Linux: one FspFileSystemBackend per file system, holding the
// libfuse high-level object, the mount and the dispatcher threads.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"

namespace tsn::sys::fuse_bridge {

// One entry of a directory listing as the kernel gets it.
struct ListedEntry {
  std::string name;
  struct stat st {};
};

// One open made by open, create or opendir, kept in fuse_file_info::fh. An operation that reaches
// it by its node's name (a hidden file) holds it as well; its context closes when the last holder
// lets go after the kernel released it.
struct OpenHandle {
  OpenHandle() = default;
  ~OpenHandle();  // closes the context once released
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;

  FSP_FILE_SYSTEM* fileSystem = nullptr;
  PVOID context = nullptr;
  std::u16string path;    // the mounted path it was opened under
  // The FUSE path of the kernel node it came through, moved as libfuse moves that node and
  // emptied when libfuse drops it (FuseSpellings.cpp); guarded by the backend's handlesLock.
  std::string node;
  bool append = false;
  std::atomic<bool> modified{false};
  std::atomic<bool> released{false};
  bool releasing = false;  // the kernel's release of it has been read; guarded by handlesLock
  uint64_t renamesAtOpen = 0;  // the volume's count of renames when it was opened
  // A directory's listing, taken when it is read from the start and served from here page by
  // page (the kernel reads one open directory from one thread at a time).
  std::vector<ListedEntry> listing;
  bool listed = false;
  uint64_t changesAtListing = 0;  // the volume's count of changes when the listing was taken
};

// The names the kernel was given entries under lately, and those a change of names has since put
// out of date (FuseAnsweredNames.cpp).
struct AnsweredNames {
  using Clock = std::chrono::steady_clock;
  // By the volume's key of the path (case folded unless names are case-sensitive): each FUSE
  // path answered under it, with when.
  std::map<std::u16string, std::vector<std::pair<std::string, Clock::time_point>>> byKey;
  // FUSE paths whose kernel entries may name another entry, or none, with when they were answered.
  std::unordered_map<std::string, Clock::time_point> stale;
  Clock::time_point swept{};
};

}  // namespace tsn::sys::fuse_bridge

struct FspFileSystemBackend {
  FSP_FILE_SYSTEM* fileSystem = nullptr;
  FSP_FSCTL_VOLUME_PARAMS volumeParams{};
  std::atomic<tsn::sys::FspFileInfoQuery> query{nullptr};
  std::atomic<tsn::sys::FspFileWriteBack> writeBack{nullptr};
  std::atomic<tsn::sys::FspDirectoryLister> lister{nullptr};
  std::atomic<tsn::sys::FspRemovalCheck> removalCheck{nullptr};
  std::atomic<bool> caseSensitive{false};  // names differing in case are different entries

  // Guards the fields below and orders mount, start, stop, unmount and delete.
  std::mutex lock;
  struct fuse* fuse = nullptr;
  bool mounted = false;
  std::string source;  // the folder served, absolute (FspSetVolumeSource); empty: the label
  std::string mountPoint;
  std::string device;  // the volume's "major:minor" once mounted; empty when it was not found
  int wakeFd = -1;  // an eventfd that becomes readable when the workers must leave
  std::vector<std::thread> workers;
  bool started = false;

  std::atomic<bool> initialized{false};  // the kernel's INIT request has been answered
  std::atomic<bool> readaheadRaised{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> deleting{false};  // no callback is made any more (libfuse's own teardown)
  std::atomic<int> running{0};
  std::atomic<NTSTATUS> failure{STATUS_SUCCESS};

  // The open records the kernel holds. Those it never released (the volume went away first)
  // are freed with the file system; their file contexts stay the file system's to close.
  // handleGone is signalled whenever one is released.
  std::mutex handlesLock;
  std::condition_variable handleGone;
  std::unordered_map<tsn::sys::fuse_bridge::OpenHandle*,
                     std::shared_ptr<tsn::sys::fuse_bridge::OpenHandle>> handles;

  // Renames, unlinks and rmdirs hold it alone; an open holds it shared until its record is in
  // handles, so that no change of names misses an open made meanwhile (FuseSpellings.cpp).
  std::shared_mutex namesLock;

  // The files whose pages in the kernel's cache match the volume, and the renames made so far
  // (FusePageCache.cpp).
  std::mutex cacheLock;
  std::unordered_set<std::u16string> coherentPaths;
  std::atomic<uint64_t> renames{0};
  // Every change noted (NoteChange): a listing's attributes are handed to the kernel only while
  // none has come since the listing was taken.
  std::atomic<uint64_t> changes{0};

  std::mutex answeredLock;
  tsn::sys::fuse_bridge::AnsweredNames answered;

  // The names libfuse hid open files under, until it removes them (FuseHiddenFiles.cpp).
  std::mutex hiddenLock;
  std::unordered_set<std::string> hidden;
};

namespace tsn::sys::fuse_bridge {

// What FspFileSystemCreate hands out: the record in WinFsp's layout, with the bridge's state
// after it. The record comes first, so a pointer to it is a pointer to the whole.
struct FileSystemRecord {
  FSP_FILE_SYSTEM fileSystem;
  FspFileSystemBackend* backend;
};

// The bridge's state behind a file system that FspFileSystemCreate made; null for null.
inline FspFileSystemBackend* BackendOf(const FSP_FILE_SYSTEM* fileSystem) {
  return fileSystem != nullptr ? reinterpret_cast<const FileSystemRecord*>(fileSystem)->backend : nullptr;
}

// Largest read and write the kernel sends in one request, so that a 1 MiB chunk travels whole.
inline constexpr unsigned kMaxTransfer = 1u << 20;

// The operations table handed to libfuse; private_data is the FspFileSystemBackend.
const fuse_operations& Operations();

// The errno (positive) that reports a status to a POSIX caller; 0 for success.
int ErrnoFromStatus(NTSTATUS status);

// The device ("major:minor") of the file system mounted on top at the path, or empty.
std::string MountedDevice(const std::string& path);

// Mount-point checks: the canonical folder path, or a failure status.
NTSTATUS ResolveMountPoint(const std::string& requested, std::string& canonical);

// The read-ahead window of the mounted volume: a few whole transfers, so that the kernel keeps
// several reads in flight and the workers serve them side by side.
inline constexpr unsigned kReadaheadBytes = 4 * kMaxTransfer;

// The kernel reads ahead 128 KiB at a time on a new FUSE mount whatever the INIT answer says;
// this raises the window of the mounted volume to kReadaheadBytes (as root). Call it once the
// INIT answer has been processed, which resets the window.
void RaiseReadahead(const std::string& mountPoint);

// Marks the open that the request just read releases, if it is one (FuseSpellings.cpp).
void NoteReleasing(FspFileSystemBackend& backend);

// Stops the dispatcher threads and joins them (caller holds backend.lock).
void StopWorkersLocked(FspFileSystemBackend& backend);

// One line of debug output when the file system asked for it: the operation, its path and its
// result (a byte count, 0, or a negated errno).
void DebugLog(const FspFileSystemBackend& backend, const char* operation, const char* path,
              int result);

}  // namespace tsn::sys::fuse_bridge
