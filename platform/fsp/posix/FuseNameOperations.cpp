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
#include "platform/fsp/posix/FuseRequest.h"

namespace tsn::sys::fuse_bridge {

namespace {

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
int RemoveEntry(FSP_FILE_SYSTEM* fileSystem, const char* path, bool directory) {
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

int OpGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  return Guarded("getattr", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    FSP_FSCTL_FILE_INFO info{};
    NTSTATUS status;
    if (TakeFreshInfo(HandleOf(fi), path, info)) {
      status = STATUS_SUCCESS;
    } else if (OpenHandle* handle = HandleOf(fi)) {
      status = Call(fileSystem, &Interface::GetFileInfo, handle->context, &info);
    } else if (const std::shared_ptr<OpenHandle> hidden = FindHidden(fileSystem, path)) {
      status = Call(fileSystem, &Interface::GetFileInfo, hidden->context, &info);
    } else {
      if (TakeStale(fileSystem, path)) return -ESTALE;
      std::optional<std::u16string> mounted = Mounted(path);
      if (!mounted) return RefusedPath(path);
      status = QueryByName(fileSystem, *mounted, &info);
    }
    // A look-up (or the one that follows a create) gives the kernel an entry for the path.
    const bool lookUp = CurrentKernelRequest().kind != KernelRequestKind::kOnNode;
    if (!NT_SUCCESS(status)) {
      if (lookUp) ForgetStale(fileSystem, path);
      return Fail(status);
    }
    if (lookUp) NoteAnswered(fileSystem, path);
    FillStat(*fileSystem, info, st);
    return 0;
  });
}

int OpMkdir(const char* path, mode_t /*mode*/) {
  return Guarded("mkdir", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    std::optional<std::u16string> mounted = Mounted(path);
    if (!mounted) return RefusedPath(path);
    if (!IsPortableNewPath(path)) return -EINVAL;
    PVOID context = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = Call(fileSystem, &Interface::Create, mounted->data(), FILE_DIRECTORY_FILE,
                                 FILE_READ_DATA | FILE_WRITE_DATA, FILE_ATTRIBUTE_DIRECTORY,
                                 PSECURITY_DESCRIPTOR{nullptr}, UINT64{0}, &context, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    CallClose(fileSystem, context);
    return 0;
  });
}

// unlink and rmdir through another spelling than an open's are refused (FuseSpellings.cpp); an
// open through the same one keeps its file (a file is hidden first, FuseHiddenFiles.cpp).
int OpUnlink(const char* path) {
  return Guarded("unlink", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    ChangingNames names(fileSystem);
    ChangeScope change(fileSystem, FileChange(Mounted(path).value_or(u"")));
    if (ReleaseHidden(fileSystem, path)) return 0;
    if (const int refused = CheckRemove(fileSystem, path); refused != 0) return refused;
    const int result = RemoveEntry(fileSystem, path, false);
    if (result == 0) {
      ForgetNodes(fileSystem, path);
      NoteNamesGone(fileSystem, path);
    }
    return result;
  });
}

int OpRmdir(const char* path) {
  return Guarded("rmdir", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    ChangingNames names(fileSystem);
    ChangeScope change(fileSystem, TreeChange(Mounted(path).value_or(u""), false));
    if (const int refused = CheckRemove(fileSystem, path); refused != 0) return refused;
    const int result = RemoveEntry(fileSystem, path, true);
    if (result == 0) {
      ForgetNodes(fileSystem, path);
      NoteNamesGone(fileSystem, path);
    }
    return result;
  });
}

// rename: an open of its own, Rename (replacing unless RENAME_NOREPLACE), Close. Swapping two
// names (RENAME_EXCHANGE) has no counterpart in the callbacks. libfuse also renames a file that
// is still open when its name goes: that is a hiding, not a rename in the volume. A rename that
// would leave an open on another spelling's entry is refused (FuseSpellings.cpp).
int OpRename(const char* from, const char* to, unsigned int flags) {
  return Guarded("rename", from, [&](FSP_FILE_SYSTEM* fileSystem) {
    ChangingNames names(fileSystem);
    ChangeScope fromChange(fileSystem, TreeChange(Mounted(from).value_or(u""), true));
    ChangeScope toChange(fileSystem, TreeChange(Mounted(to).value_or(u""), true));
    if (IsHidingRename(to)) return HideOpenFile(fileSystem, from, to);
    if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return -EINVAL;
    std::optional<std::u16string> source = Mounted(from);
    std::optional<std::u16string> target = Mounted(to);
    if (!source) return RefusedPath(from);
    if (!target) return RefusedPath(to);
    if (!IsPortableNewPath(to)) return -EINVAL;
    if (const int refused = CheckRename(fileSystem, from, to); refused != 0) return refused;
    PrivateOpen open(fileSystem);
    NTSTATUS status = open.Open(*source, 0, FILE_DELETE_ACCESS);
    if (!NT_SUCCESS(status)) return Fail(status);
    const BOOLEAN replace = (flags & RENAME_NOREPLACE) == 0 ? 1 : 0;
    status = Call(fileSystem, &Interface::Rename, open.Context(), source->data(), target->data(),
                  replace);
    if (NT_SUCCESS(status)) {
      MoveNodes(fileSystem, from, to);
      NoteNamesGone(fileSystem, from, to);
    }
    return Fail(status);
  });
}

// Hard links, symbolic links and device nodes do not exist on the volume.
int OpLink(const char* /*from*/, const char* /*to*/) { return -EPERM; }
int OpMknod(const char* /*path*/, mode_t /*mode*/, dev_t /*device*/) { return -EPERM; }

int OpOpendir(const char* path, fuse_file_info* fi) {
  return Guarded("opendir", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpeningNames names(fileSystem);
    if (TakeStale(fileSystem, path)) return -ESTALE;
    std::optional<std::u16string> mounted = Mounted(path);
    if (!mounted) return RefusedPath(path);
    auto handle = std::make_unique<OpenHandle>();
    handle->path = *mounted;
    handle->node = path;
    FSP_FSCTL_FILE_INFO info{};
    const NTSTATUS status = Call(fileSystem, &Interface::Open, mounted->data(), FILE_DIRECTORY_FILE,
                                 FILE_READ_DATA, &handle->context, &info);
    if (!NT_SUCCESS(status)) return Fail(status);
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CallClose(fileSystem, handle->context);
      return -ENOTDIR;
    }
    Adopt(fileSystem, fi, std::move(handle));
    return 0;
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

// A read from the start lists the directory; that listing serves the reads that follow, each
// from the offset where the one before stopped. Every entry is handed on with its offset, so that
// libfuse passes its attributes to the kernel (a listing handed over without offsets reaches the
// kernel without them, and `ls -l` then looks up every name again). Once anything has changed
// since the listing was taken, its entries go without attributes: the kernel would take a size
// from before a write, a truncation or a close for one made after it, since each page is a new
// request.
int OpReaddir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
              fuse_file_info* fi, fuse_readdir_flags flags) {
  return Guarded("readdir", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    OpenHandle* handle = HandleOf(fi);
    if (handle == nullptr || offset < 0) return -EINVAL;
    if (offset == 0 || !handle->listed) {
      const NTSTATUS status = TakeListing(fileSystem, *handle);
      if (!NT_SUCCESS(status)) return Fail(status);
    }
    const FspFileSystemBackend* backend = BackendOf(fileSystem);
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0 && backend != nullptr &&
                      backend->changes.load() == handle->changesAtListing;
    const size_t first = static_cast<size_t>(offset);
    size_t i = first;
    for (; i < handle->listing.size(); ++i) {
      const ListedEntry& entry = handle->listing[i];
      const bool dots = i < 2;
      if (filler(buffer, entry.name.c_str(), dots ? nullptr : &entry.st, static_cast<off_t>(i + 1),
                 plus && !dots ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{}) != 0) {
        break;  // the kernel's buffer is full: the next read goes on from here
      }
    }
    // With their attributes, the entries handed over become kernel entries of their names.
    if (plus && first < i) {
      const std::span<const ListedEntry> listing(handle->listing);
      NoteListed(fileSystem, path, listing.subspan(first, i - first));
    }
    return 0;
  });
}

int OpStatfs(const char* path, struct statvfs* st) {
  return Guarded("statfs", path, [&](FSP_FILE_SYSTEM* fileSystem) {
    FSP_FSCTL_VOLUME_INFO volume{};
    const NTSTATUS status = Call(fileSystem, &Interface::GetVolumeInfo, &volume);
    if (!NT_SUCCESS(status)) return Fail(status);
    const FSP_FSCTL_VOLUME_PARAMS& params = BackendOf(fileSystem)->volumeParams;
    unsigned long block = unsigned{params.SectorSize} * std::max<unsigned>(params.SectorsPerAllocationUnit, 1);
    if (block == 0) block = 4096;
    *st = {};
    st->f_bsize = block;
    st->f_frsize = block;
    st->f_blocks = volume.TotalSize / block;
    st->f_bfree = std::min<uint64_t>(volume.FreeSize / block, st->f_blocks);
    st->f_bavail = st->f_bfree;
    st->f_namemax = kMaxMountedNameUnits;
    return 0;
  });
}

}  // namespace tsn::sys::fuse_bridge
