// FUSE operations on names and directories: look-up, make, remove, rename, list, volume size.
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "platform/Utf.h"
#include "platform/fsp/DirInfoPage.h"
#include "platform/fsp/MountedPath.h"
#include "platform/fsp/posix/FuseCalls.h"
#include "platform/fsp/posix/FuseOperations.h"

namespace tsn::sys::fuse_bridge {

namespace {

// The number a plain listing gives its entries: the node's number comes with a look-up.
constexpr ino_t kUnknownIno = 0xffffffff;

// Bytes of directory entries asked for in one ReadDirectory call.
constexpr ULONG kDirectoryPageBytes = 64 * 1024;

// Keeps one listed entry for the kernel; names a POSIX path cannot carry are left out.
void AddEntry(const FSP_FILE_SYSTEM& fileSystem, std::vector<ListedEntry>& listing,
              const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name) {
  if (!IsValidUtf16(name)) return;
  ListedEntry listed;
  listed.name = ToUtf8(name);
  if (!IsValidMountedSegment(listed.name)) return;
  FillStat(fileSystem, entry.FileInfo, &listed.st);
  listing.push_back(std::move(listed));
}

}  // namespace

// unlink and rmdir: an open of its own, CanDelete, Cleanup with the delete flag, Close. Where the
// file system does not tell that the entry went whole, a look tells whether it is really gone.
// An entry open elsewhere goes all the same: each open keeps its own file.
int RemoveEntry(FSP_FILE_SYSTEM* fileSystem, const std::string& path, bool directory) {
  std::optional<std::u16string> mounted = Mounted(path);
  if (!mounted) return RefusedPath(path);
  PrivateOpen open(fileSystem);
  NTSTATUS status = open.Open(*mounted, directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE,
                              FILE_DELETE_ACCESS);
  if (!NT_SUCCESS(status)) return Fail(status);
  if (open.IsDirectory() != directory) return directory ? -ENOTDIR : -EISDIR;
  status = Call(fileSystem, &Interface::CanDelete, open.Context(), mounted->data());
  if (!NT_SUCCESS(status)) return Fail(status);
  CallCleanup(fileSystem, open.Context(), mounted->data(), FspCleanupDelete);
  const FspRemovalCheck check = BackendOf(fileSystem)->removalCheck.load();
  const bool gone = check != nullptr && check(fileSystem, open.Context()) != 0;
  open.Close();
  if (gone) return 0;
  FSP_FSCTL_FILE_INFO info{};
  status = QueryByName(fileSystem, *mounted, &info);
  if (NT_SUCCESS(status)) return -EACCES;
  // Still there, though it cannot be looked at (damage): the removal did not happen.
  if (status != STATUS_OBJECT_NAME_NOT_FOUND && status != STATUS_OBJECT_PATH_NOT_FOUND) {
    return Fail(status);
  }
  return 0;
}

namespace {

// The path of the entry `name` in the folder node `folder`; a negated errno when the folder is
// not known or gone, or the path is refused.
int ChildOf(FspFileSystemBackend& backend, fuse_ino_t folder, const char* name, std::string& path,
            std::u16string& mounted) {
  NodeView view;
  if (!ViewNode(backend, folder, view)) return -ENOENT;
  if (view.stale) return -ESTALE;
  if (view.unlinked) return -ENOENT;
  path = ChildPath(view.path, name);
  std::optional<std::u16string> checked = Mounted(path);
  if (!checked) return RefusedPath(path);
  mounted = std::move(*checked);
  return 0;
}

// Answers a look-up (or a create, a mkdir) of `name` in `folder` with the node of what the
// volume found there.
int AnswerEntry(fuse_req_t req, FSP_FILE_SYSTEM* fileSystem, fuse_ino_t folder, const char* name,
                const FSP_FSCTL_FILE_INFO& info) {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  fuse_entry_param entry{};
  Node* node = nullptr;
  {
    std::lock_guard<std::mutex> guard(backend.nodesLock);
    Node* parent = FindNodeLocked(backend, folder);
    if (parent == nullptr || parent->unlinked) return -ENOENT;
    const bool directory = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    node = AnswerLocked(backend, *parent, name, directory, true);
    entry = EntryOf(*fileSystem, *node, info);
  }
  if (fuse_reply_entry(req, &entry) != 0) {
    std::lock_guard<std::mutex> guard(backend.nodesLock);
    if (Node* known = FindNodeLocked(backend, entry.ino)) ForgetLocked(backend, *known, 1);
  }
  return kAnswered;
}

}  // namespace

void OpLookup(fuse_req_t req, fuse_ino_t folder, const char* name) {
  Serve(req, "lookup", folder, name, [&](FSP_FILE_SYSTEM* fileSystem) {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    ReadingNames names(fileSystem);
    std::string path;
    std::u16string mounted;
    if (const int refused = ChildOf(backend, folder, name, path, mounted); refused != 0) return refused;
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = QueryByName(fileSystem, mounted, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    return AnswerEntry(req, fileSystem, folder, name, info);
  });
}

void OpForget(fuse_req_t req, fuse_ino_t node, uint64_t count) {
  auto& backend = *static_cast<FspFileSystemBackend*>(fuse_req_userdata(req));
  {
    std::lock_guard<std::mutex> guard(backend.nodesLock);
    if (Node* known = FindNodeLocked(backend, node)) ForgetLocked(backend, *known, count);
  }
  fuse_reply_none(req);
}

void OpForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  auto& backend = *static_cast<FspFileSystemBackend*>(fuse_req_userdata(req));
  {
    std::lock_guard<std::mutex> guard(backend.nodesLock);
    for (size_t i = 0; i < count; ++i) {
      if (Node* known = FindNodeLocked(backend, forgets[i].ino)) {
        ForgetLocked(backend, *known, forgets[i].nlookup);
      }
    }
  }
  fuse_reply_none(req);
}

// The attributes of a node: through the open the kernel names or any open through the node
// (an unlinked file has no other way), else by its path. A node whose entry went answers ESTALE,
// on which the kernel looks the name up anew.
void OpGetattr(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Serve(req, "getattr", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    NodeView view;
    if (!ViewNode(backend, node, view)) return -ENOENT;
    FSP_FSCTL_FILE_INFO info{};
    NTSTATUS status;
    if (OpenHandle* handle = HandleOf(fi)) {
      status = Call(fileSystem, &Interface::GetFileInfo, handle->context, &info);
    } else if (view.open != nullptr) {
      status = Call(fileSystem, &Interface::GetFileInfo, view.open->context, &info);
    } else if (view.unlinked) {
      return -ESTALE;
    } else {
      std::optional<std::u16string> mounted = Mounted(view.path);
      if (!mounted) return RefusedPath(view.path);
      status = QueryByName(fileSystem, *mounted, &info);
    }
    if (!NT_SUCCESS(status)) return Fail(status);
    struct stat st {};
    FillStat(*fileSystem, info, &st);
    st.st_ino = view.shownIno;
    if (view.unlinked) st.st_nlink = 0;
    fuse_reply_attr(req, &st, NodeTimeout(backend, view.alias));
    return kAnswered;
  });
}

void OpMkdir(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t /*mode*/) {
  Serve(req, "mkdir", folder, name, [&](FSP_FILE_SYSTEM* fileSystem) {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    ReadingNames names(fileSystem);
    std::string path;
    std::u16string mounted;
    if (const int refused = ChildOf(backend, folder, name, path, mounted); refused != 0) return refused;
    if (!IsPortableNewName(name)) return -EINVAL;
    PVOID context = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = Call(fileSystem, &Interface::Create, mounted.data(), FILE_DIRECTORY_FILE,
                                 FILE_READ_DATA | FILE_WRITE_DATA, FILE_ATTRIBUTE_DIRECTORY,
                                 PSECURITY_DESCRIPTOR{nullptr}, UINT64{0}, &context, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    CallClose(fileSystem, context);
    return AnswerEntry(req, fileSystem, folder, name, info);
  });
}

namespace {

// unlink and rmdir under any spelling: the entry goes, its node with it; opens through it keep
// their own file.
int RemoveNamed(FSP_FILE_SYSTEM* fileSystem, fuse_ino_t folder, const char* name, bool directory) {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  ChangingNames names(fileSystem);
  std::string path;
  std::u16string mounted;
  if (const int refused = ChildOf(backend, folder, name, path, mounted); refused != 0) return refused;
  ChangeScope change(fileSystem, directory ? TreeChange(mounted, false) : FileChange(mounted));
  const int result = RemoveEntry(fileSystem, path, directory);
  if (result == 0) {
    std::lock_guard<std::mutex> guard(backend.nodesLock);
    if (Node* parent = FindNodeLocked(backend, folder)) EntryGoneLocked(backend, *parent, name);
  }
  return result;
}

}  // namespace

void OpUnlink(fuse_req_t req, fuse_ino_t folder, const char* name) {
  Serve(req, "unlink", folder, name, [&](FSP_FILE_SYSTEM* fileSystem) {
    return RemoveNamed(fileSystem, folder, name, false);
  });
}

void OpRmdir(fuse_req_t req, fuse_ino_t folder, const char* name) {
  Serve(req, "rmdir", folder, name, [&](FSP_FILE_SYSTEM* fileSystem) {
    return RemoveNamed(fileSystem, folder, name, true);
  });
}

// rename: an open of its own, Rename (replacing unless RENAME_NOREPLACE), Close. Swapping two
// names (RENAME_EXCHANGE) has no counterpart in the callbacks. A change of case only reaches
// here because the kernel holds the new spelling as an alias of the entry.
void OpRename(fuse_req_t req, fuse_ino_t folder, const char* name, fuse_ino_t newFolder,
              const char* newName, unsigned int flags) {
  Serve(req, "rename", folder, name, [&](FSP_FILE_SYSTEM* fileSystem) {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return -EINVAL;
    ChangingNames names(fileSystem);
    std::string from;
    std::string to;
    std::u16string source;
    std::u16string target;
    if (const int refused = ChildOf(backend, folder, name, from, source); refused != 0) return refused;
    if (const int refused = ChildOf(backend, newFolder, newName, to, target); refused != 0) return refused;
    if (!IsPortableNewName(newName)) return -EINVAL;
    ChangeScope fromChange(fileSystem, TreeChange(source, true));
    ChangeScope toChange(fileSystem, TreeChange(target, true));
    PrivateOpen open(fileSystem);
    NTSTATUS status = open.Open(source, 0, FILE_DELETE_ACCESS);
    if (!NT_SUCCESS(status)) return Fail(status);
    const BOOLEAN replace = (flags & RENAME_NOREPLACE) == 0 ? 1 : 0;
    status = Call(fileSystem, &Interface::Rename, open.Context(), source.data(), target.data(),
                  replace);
    if (NT_SUCCESS(status)) {
      std::lock_guard<std::mutex> guard(backend.nodesLock);
      Node* parent = FindNodeLocked(backend, folder);
      Node* newParent = FindNodeLocked(backend, newFolder);
      if (parent != nullptr && newParent != nullptr) {
        EntryMovedLocked(backend, *parent, name, *newParent, newName);
      }
    }
    return Fail(status);
  });
}

// Hard links, symbolic links and device nodes do not exist on the volume.
void OpLink(fuse_req_t req, fuse_ino_t /*node*/, fuse_ino_t /*newFolder*/, const char* /*newName*/) {
  fuse_reply_err(req, EPERM);
}
void OpSymlink(fuse_req_t req, const char* /*link*/, fuse_ino_t /*folder*/, const char* /*name*/) {
  fuse_reply_err(req, EPERM);
}
void OpMknod(fuse_req_t req, fuse_ino_t /*folder*/, const char* /*name*/, mode_t /*mode*/,
             dev_t /*device*/) {
  fuse_reply_err(req, EPERM);
}

void OpOpendir(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Serve(req, "opendir", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    ReadingNames names(fileSystem);
    NodeView view;
    std::optional<std::u16string> mounted;
    if (const int refused = OpenablePath(*BackendOf(fileSystem), node, view, mounted)) return refused;
    auto handle = std::make_unique<OpenHandle>();
    handle->path = *mounted;
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = Call(fileSystem, &Interface::Open, mounted->data(), FILE_DIRECTORY_FILE,
                                 FILE_READ_DATA, &handle->context, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CallClose(fileSystem, handle->context);
      return -ENOTDIR;
    }
    Adopt(fileSystem, fi, std::move(handle), node);
    fuse_reply_open(req, fi);
    return kAnswered;
  });
}

namespace {

// Where a one-pass listing hands its entries.
struct ListingSink {
  FSP_FILE_SYSTEM* fileSystem;
  std::vector<ListedEntry>& listing;
};

BOOLEAN AddListedEntry(PVOID context, FSP_FSCTL_DIR_INFO* dirInfo) {
  auto& sink = *static_cast<ListingSink*>(context);
  if (dirInfo == nullptr || dirInfo->Size < sizeof(FSP_FSCTL_DIR_INFO)) return 1;
  const std::u16string_view name(reinterpret_cast<const char16_t*>(dirInfo->FileNameBuf()),
                                 (dirInfo->Size - sizeof(FSP_FSCTL_DIR_INFO)) / sizeof(WCHAR));
  AddEntry(*sink.fileSystem, sink.listing, *dirInfo, name);
  return 1;
}

// The whole directory, page by page: each further page is asked for with the last name of the
// one before as marker.
NTSTATUS ListByPages(FSP_FILE_SYSTEM* fileSystem, OpenHandle& handle) {
  std::vector<UINT8> page(kDirectoryPageBytes);
  std::u16string marker;
  for (bool first = true;; first = false) {
    ULONG transferred = 0;
    const NTSTATUS status =
        Call(fileSystem, &Interface::ReadDirectory, handle.context, PWSTR{nullptr},
             first ? PWSTR{nullptr} : marker.data(), PVOID{page.data()}, kDirectoryPageBytes,
             &transferred);
    if (!NT_SUCCESS(status)) return status;
    size_t entries = 0;
    const DirInfoPageEnd end = ReadDirInfoPage(
        page.data(), std::min(transferred, kDirectoryPageBytes),
        [&](const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name) {
          ++entries;
          marker.assign(name);
          AddEntry(*fileSystem, handle.listing, entry, name);
        });
    if (end == DirInfoPageEnd::kMalformed) return STATUS_UNSUCCESSFUL;
    if (end == DirInfoPageEnd::kEnd || entries == 0) return STATUS_SUCCESS;  // no progress: stop
  }
}

// The directory as it is now, "." and ".." first, from a file system that lists in one pass or
// else page by page.
NTSTATUS TakeListing(FSP_FILE_SYSTEM* fileSystem, OpenHandle& handle) {
  handle.listing.clear();
  handle.listed = false;
  handle.listing.push_back(ListedEntry{".", {}});
  handle.listing.push_back(ListedEntry{"..", {}});
  if (const FspFileSystemBackend* backend = BackendOf(fileSystem)) {
    handle.changesAtListing = backend->changes.load();
  }
  NTSTATUS status;
  if (const FspDirectoryLister lister = BackendOf(fileSystem)->lister.load()) {
    ListingSink sink{fileSystem, handle.listing};
    status = lister(fileSystem, handle.context, &AddListedEntry, &sink);
  } else {
    status = ListByPages(fileSystem, handle);
  }
  if (!NT_SUCCESS(status)) {
    handle.listing.clear();
    return status;
  }
  handle.listed = true;
  return status;
}

}  // namespace

namespace {

// A read from the start lists the directory; that listing serves the reads that follow, each
// from the offset where the one before stopped. With `plus` every entry goes with its node and
// attributes, so that `ls -l` needs no look-up per name; once anything has changed since the
// listing was taken, its entries go without them: the kernel would take a size from before a
// write, a truncation or a close for one made after it, since each page is a new request. An
// entry the kernel holds under another spelling goes without them as well.
int ReadDirectory(fuse_req_t req, FSP_FILE_SYSTEM* fileSystem, fuse_ino_t node, size_t size,
                  off_t offset, fuse_file_info* fi, bool plus) {
  OpenHandle* handle = HandleOf(fi);
  if (handle == nullptr || offset < 0) return -EINVAL;
  if (offset == 0 || !handle->listed) {
    const NTSTATUS status = TakeListing(fileSystem, *handle);
    if (!NT_SUCCESS(status)) return Fail(status);
  }
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  bool nodes = plus && backend.changes.load() == handle->changesAtListing;
  std::vector<char> buffer(size);
  size_t used = 0;
  std::unique_lock<std::mutex> guard(backend.nodesLock, std::defer_lock);
  Node* folder = nullptr;
  if (nodes) {
    guard.lock();
    folder = FindNodeLocked(backend, node);
    if (folder == nullptr || folder->unlinked) nodes = false;
  }
  for (size_t i = static_cast<size_t>(offset); i < handle->listing.size(); ++i) {
    const ListedEntry& listed = handle->listing[i];
    const bool dots = i < 2;
    const off_t next = static_cast<off_t>(i + 1);
    const size_t room = size - used;
    size_t needed;
    if (plus) {
      fuse_entry_param entry{};
      entry.attr = listed.st;
      entry.attr.st_ino = kUnknownIno;  // 0 would hide the entry
      Node* answered = nullptr;
      if (dots) {
        entry.attr.st_mode = S_IFDIR;
      } else if (nodes) {
        answered = AnswerLocked(backend, *folder, listed.name, S_ISDIR(listed.st.st_mode), false);
        if (answered != nullptr) {
          entry.ino = answered->id;
          entry.attr.st_ino = answered->shownIno;
          entry.attr_timeout = entry.entry_timeout = NodeTimeout(backend, false);
        }
      }
      needed = fuse_add_direntry_plus(req, buffer.data() + used, room, listed.name.c_str(), &entry, next);
      if (needed > room && answered != nullptr) ForgetLocked(backend, *answered, 1);
    } else {
      struct stat st = listed.st;
      if (dots) st.st_mode = S_IFDIR;
      st.st_ino = kUnknownIno;
      needed = fuse_add_direntry(req, buffer.data() + used, room, listed.name.c_str(), &st, next);
    }
    if (needed > room) break;  // the kernel's buffer is full: the next read goes on from here
    used += needed;
  }
  if (guard.owns_lock()) guard.unlock();
  fuse_reply_buf(req, buffer.data(), used);
  return kAnswered;
}

}  // namespace

void OpReaddir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi) {
  Serve(req, "readdir", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    return ReadDirectory(req, fileSystem, node, size, offset, fi, false);
  });
}

void OpReaddirPlus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi) {
  Serve(req, "readdirplus", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    return ReadDirectory(req, fileSystem, node, size, offset, fi, true);
  });
}

void OpStatfs(fuse_req_t req, fuse_ino_t node) {
  Serve(req, "statfs", node, nullptr, [&](FSP_FILE_SYSTEM* fileSystem) {
    FSP_FSCTL_VOLUME_INFO volume{};
    const NTSTATUS status = Call(fileSystem, &Interface::GetVolumeInfo, &volume);
    if (!NT_SUCCESS(status)) return Fail(status);
    const FSP_FSCTL_VOLUME_PARAMS& params = BackendOf(fileSystem)->volumeParams;
    unsigned long block = unsigned{params.SectorSize} * std::max<unsigned>(params.SectorsPerAllocationUnit, 1);
    if (block == 0) block = 4096;
    struct statvfs st {};
    st.f_bsize = block;
    st.f_frsize = block;
    st.f_blocks = volume.TotalSize / block;
    st.f_bfree = std::min<uint64_t>(volume.FreeSize / block, st.f_blocks);
    st.f_bavail = st.f_bfree;
    st.f_namemax = kMaxMountedNameUnits;
    fuse_reply_statfs(req, &st);
    return kAnswered;
  });
}

}  // namespace tsn::sys::fuse_bridge
