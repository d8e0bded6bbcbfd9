// What the FUSE operations share: the open record kept in fuse_file_info::fh, the guard every
// operation runs under, calls into the callback table, and opens the bridge makes for itself.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fsp/posix/FuseBridge.h"

namespace tsn::sys::fuse_bridge {

using Interface = FSP_FILE_SYSTEM_INTERFACE;

// The open record of fi, or null.
OpenHandle* HandleOf(const fuse_file_info* fi);

// Hands an open record to the kernel (fi->fh) and back at release. Adopt also counts it on its
// node.
void Adopt(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi, std::unique_ptr<OpenHandle> handle,
           fuse_ino_t node);
std::shared_ptr<OpenHandle> Disown(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi);

inline int Fail(NTSTATUS status) { return -ErrnoFromStatus(status); }

// The mounted path of a FUSE path; nothing when a segment is refused.
std::optional<std::u16string> Mounted(const std::string& path);
// The negated errno of a path Mounted refuses: ENAMETOOLONG for a name longer than the volume
// allows, else EINVAL.
int RefusedPath(const std::string& path);

// The key of a name within its folder: case folded unless the volume's names are
// case-sensitive.
std::u16string NameKey(const FspFileSystemBackend& backend, std::string_view name);

// What a body returns once it has answered the request itself.
inline constexpr int kAnswered = 1;

// The path of a node, and of the name in it when one is given, for the debug output; never throws.
std::string DebugPath(FspFileSystemBackend& backend, fuse_ino_t node, const char* name) noexcept;

// Notices queued by this thread's request, handed to the notifier once it is answered.
void QueueNotice(Notice notice);
void PostNotices(FspFileSystemBackend& backend) noexcept;
void DropNotices() noexcept;

// Serves one request. The body answers it and returns kAnswered, or returns 0 (answered as a
// plain success) or a negated errno; an exception becomes STATUS_INSUFFICIENT_RESOURCES
// (allocation) or STATUS_UNSUCCESSFUL (anything else).
template <class Body>
void Serve(fuse_req_t req, const char* operation, fuse_ino_t node, const char* name, Body&& body) {
  FspFileSystemBackend& backend = *static_cast<FspFileSystemBackend*>(fuse_req_userdata(req));
  if (backend.deleting.load()) {
    fuse_reply_err(req, EIO);
    return;
  }
  int result;
  try {
    result = body(backend.fileSystem);
  } catch (const std::bad_alloc&) {
    result = Fail(STATUS_INSUFFICIENT_RESOURCES);
  } catch (...) {
    result = Fail(STATUS_UNSUCCESSFUL);
  }
  if (DebugLogWanted(backend)) {
    DebugLog(backend, operation, DebugPath(backend, node, name).c_str(), result == kAnswered ? 0 : result);
  }
  if (result != kAnswered) fuse_reply_err(req, -result);
  PostNotices(backend);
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
  FSP_FILE_SYSTEM* FileSystem() const { return fileSystem_; }
  const FSP_FSCTL_FILE_INFO& Info() const { return info_; }
  bool IsDirectory() const { return (info_.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

 private:
  FSP_FILE_SYSTEM* fileSystem_;
  PVOID context_ = nullptr;
  bool open_ = false;
  FSP_FSCTL_FILE_INFO info_{};
};

// unlink and rmdir of a path (FuseNameOperations.cpp).
int RemoveEntry(FSP_FILE_SYSTEM* fileSystem, const std::string& path, bool directory);

// A rename, unlink or rmdir holds the volume's names alone while it changes the volume and the
// node table; a look-up, an open or a create shares them.
class ChangingNames {
 public:
  explicit ChangingNames(FSP_FILE_SYSTEM* fileSystem) : lock_(BackendOf(fileSystem)->namesLock) {}

 private:
  std::unique_lock<std::shared_mutex> lock_;
};
class ReadingNames {
 public:
  explicit ReadingNames(FSP_FILE_SYSTEM* fileSystem) : lock_(BackendOf(fileSystem)->namesLock) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// The node table (FuseNodes.cpp). Every function named ...Locked is called with nodesLock held.
//
// A node the kernel named, or null when it is not known.
Node* FindNodeLocked(FspFileSystemBackend& backend, fuse_ino_t id);
// The FUSE path of a node that is not unlinked ("/" for the root).
std::string PathOfLocked(const Node& node);
// The path of the entry `name` in the folder `folder` ("/" joined).
std::string ChildPath(const std::string& folderPath, std::string_view name);
// The node that answers for the entry `name` of `folder`, which the volume found as a folder or
// a file, with one more look-up counted: the entry's node when the kernel holds the entry under
// this spelling or under none yet, else an alias of this spelling (null when aliases are not
// wanted, nothing counted then). An entry node of the other kind is an entry that was replaced.
Node* AnswerLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name,
                   bool directory, bool aliasWanted);
// Takes back `count` look-ups; the node goes once nothing holds it.
void ForgetLocked(FspFileSystemBackend& backend, Node& node, uint64_t count);
// The entry `name` of `folder` went (removed, or replaced by a rename): its node and aliases
// answer ESTALE from now on unless an open answers, and the kernel drops the spellings it holds
// other than `name` itself, which the request at hand changes.
void EntryGoneLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name);
// The entry `name` of `folder` was renamed to `newName` in `newFolder`: its node moves along.
void EntryMovedLocked(FspFileSystemBackend& backend, Node& folder, std::string_view name,
                      Node& newFolder, std::string_view newName);
// An open through `node` came or went.
void AddOpenLocked(Node& node, const std::shared_ptr<OpenHandle>& handle);
void RemoveOpenLocked(FspFileSystemBackend& backend, Node& node, const OpenHandle* handle);

// A file changed through an open of an alias: the kernel drops the attributes it holds for the
// entry's own node at once, its pages once the request is answered.
void EntryChangedThroughAlias(FspFileSystemBackend& backend, const OpenHandle& handle);

// What a request on a node needs of it, read under the lock.
struct NodeView {
  std::string path;
  bool unlinked = false;  // it, or a folder above it
  bool stale = false;     // it, or a folder above it, is held by the kernel under a gone name
  bool alias = false;
  bool directory = false;
  fuse_ino_t shownIno = 0;
  std::shared_ptr<OpenHandle> open;  // an open through it not being released, if any
};
// False when the node is not known.
bool ViewNode(FspFileSystemBackend& backend, fuse_ino_t id, NodeView& view);

// The mounted path a new open of a node goes to; a negated errno when the node is not known,
// its entry went (ESTALE: the kernel looks the name up anew) or its path is refused.
int OpenablePath(FspFileSystemBackend& backend, fuse_ino_t id, NodeView& view,
                 std::optional<std::u16string>& mounted);

// The timeout of the kernel's entry and attributes of a node: none for an alias.
double NodeTimeout(const FspFileSystemBackend& backend, bool alias);

// The context an operation on one file goes through: the open's own when the kernel names the
// open, else one through the node, else an open of the node's path made for the operation.
class FileTarget {
 public:
  explicit FileTarget(FSP_FILE_SYSTEM* fileSystem) : open_(fileSystem) {}

  // createOptions and grantedAccess are those of the open made when one is needed.
  NTSTATUS Resolve(const NodeView& node, const fuse_file_info* fi, UINT32 createOptions,
                   UINT32 grantedAccess);
  PVOID Context() const { return context_; }
  OpenHandle* Handle() const { return handle_; }
  // Only a path opened here can turn out to be a directory.
  bool IsDirectory() const { return opened_ && open_.IsDirectory(); }

 private:
  PrivateOpen open_;
  std::shared_ptr<OpenHandle> held_;
  OpenHandle* handle_ = nullptr;
  PVOID context_ = nullptr;
  bool opened_ = false;
};

// The kernel's page cache (FusePageCache.cpp), kept per file. A change reaches one file, a
// file or folder and everything beneath it, or (through an open whose path may be out of date)
// every file.
struct CacheChange {
  enum Reach { kFile, kTree, kRename, kEverything };
  std::u16string key;  // the mounted path with case folded
  Reach reach;
};
CacheChange FileChange(std::u16string_view mountedPath);
// The paths at and beneath mountedPath; a rename also puts every earlier open out of date.
CacheChange TreeChange(std::u16string_view mountedPath, bool rename);
// The file of an open.
CacheChange HandleChange(FSP_FILE_SYSTEM* fileSystem, const OpenHandle& handle);
void NoteChange(FSP_FILE_SYSTEM* fileSystem, const CacheChange& change) noexcept;
// Whether a new open may keep the pages the kernel holds for its file.
bool KeepCachedPages(FSP_FILE_SYSTEM* fileSystem, const OpenHandle& handle) noexcept;

// Notes a change before it is made and once it is done.
class ChangeScope {
 public:
  ChangeScope(FSP_FILE_SYSTEM* fileSystem, CacheChange change)
      : fileSystem_(fileSystem), change_(std::move(change)) {
    NoteChange(fileSystem_, change_);
  }
  ~ChangeScope() { NoteChange(fileSystem_, change_); }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

 private:
  FSP_FILE_SYSTEM* fileSystem_;
  CacheChange change_;
};

// The information of a path: the installed query, else an open and a close.
NTSTATUS QueryByName(FSP_FILE_SYSTEM* fileSystem, std::u16string& path, FSP_FSCTL_FILE_INFO* info);

// The user and group every entry of the volume belongs to (the process's, asked once).
uid_t OwnerUid();
gid_t OwnerGid();

// What stat reports for a file or directory: owned by the current user, rwx for the owner only.
void FillStat(const FSP_FILE_SYSTEM& fileSystem, const FSP_FSCTL_FILE_INFO& info, struct stat* st);

// The entry the kernel gets for a node the volume described.
fuse_entry_param EntryOf(const FSP_FILE_SYSTEM& fileSystem, const Node& node,
                         const FSP_FSCTL_FILE_INFO& info);

}  // namespace tsn::sys::fuse_bridge
