// The FUSE bridge behind WinFsp.h on Linux: one FspFileSystemBackend per file system, holding the
// libfuse low-level session, the mount and the dispatcher threads.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

struct Node;

// One open made by open, create or opendir, kept in fuse_file_info::fh. A request on its node
// that carries no open (fstat sends none) may hold it as well; its context closes when the last
// holder lets go after the kernel released it.
struct OpenHandle {
  OpenHandle() = default;
  ~OpenHandle();  // closes the context once released
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;

  FSP_FILE_SYSTEM* fileSystem = nullptr;
  PVOID context = nullptr;
  std::u16string path;  // the mounted path it was opened under
  Node* node = nullptr;  // the node it was opened through; held until the release
  bool append = false;
  std::atomic<bool> modified{false};
  std::atomic<bool> released{false};
  // The kernel's release of it has been read (guarded by handlesLock): it is closed already for
  // whoever held it, and answers for its node no more.
  bool releasing = false;
  uint64_t renamesAtOpen = 0;  // the volume's count of renames when it was opened
  // A directory's listing, taken when it is read from the start and served from here page by
  // page (the kernel reads one open directory from one thread at a time).
  std::vector<ListedEntry> listing;
  bool listed = false;
  uint64_t changesAtListing = 0;  // the volume's count of changes when the listing was taken
};

// One node the kernel holds (FuseNodes.cpp): an entry of the volume, whatever spelling found
// it, or an alias: a spelling other than the entry's own, which the kernel is told never to
// keep, so that a change of case is a rename the kernel passes on.
struct Node {
  fuse_ino_t id = 0;
  Node* parent = nullptr;  // null for the root; a node holds its folder's node
  std::string name;        // the spelling the kernel holds it under
  std::u16string key;      // its key in the folder: the name, case folded unless case-sensitive
  bool alias = false;
  bool directory = false;
  // Its entry was removed or replaced: a request on it that no open answers is ESTALE, so that
  // the kernel looks the name up anew.
  bool unlinked = false;
  // The kernel still holds the node under its own spelling, which names no entry of the node's
  // any more (the change came under another spelling): until it has been told to drop it, a
  // look-up beneath it answers ESTALE rather than ENOENT, so that the kernel walks anew.
  bool dropPending = false;
  fuse_ino_t shownIno = 0;  // st_ino: the entry's node, for an alias too
  uint64_t lookups = 0;     // the kernel's count of look-ups not yet forgotten
  uint64_t holds = 0;       // nodes beneath it and opens through it
  std::vector<OpenHandle*> opens;
};

// The key of an entry in the node table: its folder's node and its name's key.
using EntryKey = std::pair<fuse_ino_t, std::u16string>;
struct EntryKeyHash {
  size_t operator()(const EntryKey& key) const noexcept {
    const size_t folder = std::hash<fuse_ino_t>()(key.first) * 0x9e3779b97f4a7c15ull;
    return std::hash<std::u16string>()(key.second) ^ folder;
  }
};

// What the kernel is told out of band once a request has been answered (FuseNotifier.cpp).
struct Notice {
  fuse_ino_t parent = 0;  // an entry to drop: its folder and name; else
  std::string name;
  fuse_ino_t node = 0;  // a node whose attributes and pages to drop
  fuse_ino_t dropped = 0;  // with an entry: the node whose dropPending it ends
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
  fuse_session* session = nullptr;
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
  std::mutex handlesLock;
  std::unordered_map<tsn::sys::fuse_bridge::OpenHandle*,
                     std::shared_ptr<tsn::sys::fuse_bridge::OpenHandle>> handles;

  // Renames, unlinks and rmdirs hold it alone; look-ups, opens and creates share it, so that
  // what the volume answered and the node table agree.
  std::shared_mutex namesLock;

  // The node table (FuseNodes.cpp), guarded by nodesLock.
  std::mutex nodesLock;
  std::unordered_map<fuse_ino_t, std::unique_ptr<tsn::sys::fuse_bridge::Node>> nodes;
  std::unordered_map<tsn::sys::fuse_bridge::EntryKey, tsn::sys::fuse_bridge::Node*,
                     tsn::sys::fuse_bridge::EntryKeyHash> entries;
  std::unordered_multimap<tsn::sys::fuse_bridge::EntryKey, tsn::sys::fuse_bridge::Node*,
                          tsn::sys::fuse_bridge::EntryKeyHash> aliases;
  fuse_ino_t nextNode = FUSE_ROOT_ID + 1;

  // The files whose pages in the kernel's cache match the volume, and the renames made so far
  // (FusePageCache.cpp).
  std::mutex cacheLock;
  std::unordered_set<std::u16string> coherentPaths;
  std::atomic<uint64_t> renames{0};
  // Every change noted (NoteChange): a listing's attributes are handed to the kernel only while
  // none has come since the listing was taken.
  std::atomic<uint64_t> changes{0};

  // Notices for the kernel, sent by their own thread after the answers (FuseNotifier.cpp).
  std::mutex noticesLock;
  std::condition_variable noticesReady;
  std::deque<tsn::sys::fuse_bridge::Notice> notices;
  bool noticesStop = false;
  std::thread notifier;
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

// The operations table handed to libfuse; the session's user data is the FspFileSystemBackend.
const fuse_lowlevel_ops& Operations();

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

// The kernel has been told to drop the entry of the node (Notice::dropped).
void NoteDropped(FspFileSystemBackend& backend, fuse_ino_t node);

// Puts the root's node (FUSE_ROOT_ID) in the table; false when out of memory.
bool AddRootNode(FspFileSystemBackend& backend);

// Marks the open that the request just read releases, if it is one: the kernel queues the
// release before close(2) returns, so any request made after that close sees it marked.
void NoteReleasing(FspFileSystemBackend& backend, const void* request, size_t size);

// Starts and stops the thread that sends notices (FuseNotifier.cpp). Stopping drops what is
// not sent yet and does not wait for the kernel to take more.
void StartNotifier(FspFileSystemBackend& backend);
void StopNotifier(FspFileSystemBackend& backend);

// Stops the dispatcher threads and joins them (caller holds backend.lock).
void StopWorkersLocked(FspFileSystemBackend& backend);

// One line of debug output when the file system asked for it: the operation, its path and its
// result (0 or a negated errno).
bool DebugLogWanted(const FspFileSystemBackend& backend);
void DebugLog(const FspFileSystemBackend& backend, const char* operation, const char* path,
              int result);

}  // namespace tsn::sys::fuse_bridge
