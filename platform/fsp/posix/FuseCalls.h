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

FspFileSystemBackend& CurrentBackend();

// The open record of fi, or null.
OpenHandle* HandleOf(const fuse_file_info* fi);

// Hands an open record to the kernel (fi->fh) and back at release.
void Adopt(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi, std::unique_ptr<OpenHandle> handle);
std::shared_ptr<OpenHandle> Disown(FSP_FILE_SYSTEM* fileSystem, fuse_file_info* fi);

inline int Fail(NTSTATUS status) { return -ErrnoFromStatus(status); }

// The mounted path of a FUSE path; nothing when a segment is refused.
std::optional<std::u16string> Mounted(const char* path);
// The negated errno of a path Mounted refuses: ENAMETOOLONG for a name longer than the volume
// allows, else EINVAL.
int RefusedPath(const char* path);
// Whether a new entry (create, mkdir, the target of a rename) may take the last name of a path
// that Mounted accepts: not a name Windows takes for a device or changes (IsPortableNewName).
// A refused one is EINVAL, as a forbidden character is.
bool IsPortableNewPath(const char* path);

// The volume's key of a FUSE path: its mounted path, with case folded unless the volume's names
// are case-sensitive; empty for a path the volume refuses.
std::u16string NameKey(const FspFileSystemBackend& backend, std::string_view path);

// Runs one operation. The body returns a byte count, 0, or a negated errno; an exception becomes
// STATUS_INSUFFICIENT_RESOURCES (allocation) or STATUS_UNSUCCESSFUL (anything else).
template <class Body>
int Guarded(const char* operation, const char* path, Body&& body) {
  FspFileSystemBackend& backend = CurrentBackend();
  // fuse_destroy removes the names of files still hidden; what they named is gone already.
  if (backend.deleting.load()) return -EIO;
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

// What a create or an attribute change answered with, for libfuse's getattr that follows it at
// once on the same thread (FuseFreshInfo.cpp). Kept for an open (`handle`) or else for a path;
// any getattr takes it away, and only the one for the same open or path gets it. An operation
// that may keep it drops what an earlier one kept before it starts.
void KeepFreshInfo(const OpenHandle* handle, const char* path, const FSP_FSCTL_FILE_INFO& info);
void DropFreshInfo();
bool TakeFreshInfo(const OpenHandle* handle, const char* path, FSP_FSCTL_FILE_INFO& info);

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
int RemoveEntry(FSP_FILE_SYSTEM* fileSystem, const char* path, bool directory);

// The kernel nodes opens came through (FuseSpellings.cpp). libfuse keeps one node per spelling
// of a name and sends each request on a node as that node's path, while the volume's names
// ignore case: a change of names that would leave an open on a node whose path names another
// entry (or none) is refused with EBUSY before anything changes.
//
// An open holds this from before its open until its record is stored.
class OpeningNames {
 public:
  explicit OpeningNames(FSP_FILE_SYSTEM* fileSystem) : lock_(BackendOf(fileSystem)->namesLock) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};
// Drops the kernel's attributes and pages of the spellings NoteNamesGone put out of date on this
// thread (FuseAnsweredNames.cpp).
void DropOutOfDate(FSP_FILE_SYSTEM* fileSystem) noexcept;
// A rename, unlink or rmdir holds this while it checks, changes the volume and moves records.
// The kernel's caches are told only once it is let go: telling them may wait for requests that
// other workers serve, some of which may be waiting for it.
class ChangingNames {
 public:
  explicit ChangingNames(FSP_FILE_SYSTEM* fileSystem)
      : fileSystem_(fileSystem), lock_(BackendOf(fileSystem)->namesLock) {}
  ~ChangingNames() {
    lock_.unlock();
    DropOutOfDate(fileSystem_);
  }
  ChangingNames(const ChangingNames&) = delete;
  ChangingNames& operator=(const ChangingNames&) = delete;

 private:
  FSP_FILE_SYSTEM* fileSystem_;
  std::unique_lock<std::shared_mutex> lock_;
};
// 0, or -EBUSY when an open stands in the way of renaming `from` (null: not known) to `to`.
int CheckRename(FSP_FILE_SYSTEM* fileSystem, const char* from, const char* to);
// 0, or -EBUSY when an open stands in the way of removing `path`.
int CheckRemove(FSP_FILE_SYSTEM* fileSystem, const char* path);
// libfuse moved the node at `from`, and those beneath it, to `to`; whether an open came along.
bool MoveNodes(FSP_FILE_SYSTEM* fileSystem, const char* from, const char* to);
// libfuse dropped the node at `path` and those beneath it.
void ForgetNodes(FSP_FILE_SYSTEM* fileSystem, const char* path);
// An open made through the node at `path`, or null.
std::shared_ptr<OpenHandle> OpenThrough(FSP_FILE_SYSTEM* fileSystem, const char* path);

// The kernel keeps what it was told about a name (an entry, its attributes) for a while, one
// node per spelling; a change under one spelling leaves the others out of date
// (FuseAnsweredNames.cpp).
//
// Notes that the kernel was given an entry for the path (a look-up, a create, a listing).
void NoteAnswered(FSP_FILE_SYSTEM* fileSystem, const char* path);
// Notes entries of a listing of the folder at `folder` handed over with their attributes.
void NoteListed(FSP_FILE_SYSTEM* fileSystem, const char* folder,
                std::span<const ListedEntry> listed);
// The entry at `path` (and, for a folder, all beneath it) was removed, or renamed to `movedTo`
// (replacing what was there): the kernel's entries of every other spelling of either answered
// lately are put out of date, and their attributes and pages are dropped when the change lets
// go of ChangingNames. The kernel moves or drops the nodes of `path` and `movedTo` themselves.
void NoteNamesGone(FSP_FILE_SYSTEM* fileSystem, const char* path, const char* movedTo = nullptr);
// Whether a request on the kernel's node for `path` must be answered ESTALE, once, so that the
// kernel looks the name up anew and tries again. Only requests on a node (kOnNode) are.
bool TakeStale(FSP_FILE_SYSTEM* fileSystem, const char* path);
// A look-up of the path was answered (found or not): what the kernel holds for it is new.
void ForgetStale(FSP_FILE_SYSTEM* fileSystem, const char* path);

// Files hidden while open (FuseHiddenFiles.cpp). True when a rename to `to` is libfuse hiding
// an open file, not a rename the caller asked for.
bool IsHidingRename(const char* to);
// Keeps the file at `from` reachable under the hidden name `to`, through the opens made on its
// node. Within an unlink its entry is removed as well; within a rename the rename that follows
// replaces it.
int HideOpenFile(FSP_FILE_SYSTEM* fileSystem, const char* from, const char* to);
// The open a hidden name answers through, or null.
std::shared_ptr<OpenHandle> FindHidden(FSP_FILE_SYSTEM* fileSystem, const char* path);
// Forgets a hidden name (libfuse removes it at the last close); false when the path names none.
bool ReleaseHidden(FSP_FILE_SYSTEM* fileSystem, const char* path);
// Whether the last name of `path` has the form of the names libfuse hides files under.
bool HasHiddenForm(const char* path);

// The context an operation on one file goes through: the open's own when the kernel names the
// open, that of a hidden file, else an open of the path made for the operation.
class FileTarget {
 public:
  explicit FileTarget(FSP_FILE_SYSTEM* fileSystem) : open_(fileSystem) {}

  // createOptions and grantedAccess are those of the open made when one is needed.
  NTSTATUS Resolve(const char* path, const fuse_file_info* fi, UINT32 createOptions,
                   UINT32 grantedAccess);
  PVOID Context() const { return context_; }
  OpenHandle* Handle() const { return handle_; }
  // Only a path opened here can turn out to be a directory.
  bool IsDirectory() const { return opened_ && open_.IsDirectory(); }

 private:
  PrivateOpen open_;
  std::shared_ptr<OpenHandle> hidden_;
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

}  // namespace tsn::sys::fuse_bridge
