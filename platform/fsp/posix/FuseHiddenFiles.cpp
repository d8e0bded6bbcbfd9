// Files that stay open after their name went. libfuse (without hard_remove) renames such a file
// to a name of its own in the same folder, serves the kernel's later requests on it under that
// name, and removes the name at the file's last close. The volume itself has no such name: at
// the hiding the bridge opens a context of its own on the file and answers for the hidden name
// through it, so that fstat, ftruncate and the like keep working on an unlinked file.
//
// libfuse takes no lock on the path of a release when null paths are allowed: an unlink can find
// the file open, the release end and count it closed, and only then the hiding mark it hidden, so
// that no last close is left to remove the name. The bridge therefore keeps a hidden file only
// while one of the kernel's opens may still reach it, by its own table of opens.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextCompare.h"
#include "platform/fsp/MountedPath.h"
#include "platform/fsp/posix/FuseCalls.h"
#include "platform/fsp/posix/FuseRequest.h"

namespace tsn::sys::fuse_bridge {

namespace {

// Every name libfuse hides a file under starts so.
constexpr std::string_view kHiddenPrefix = ".fuse_hidden";
constexpr std::u16string_view kHiddenPrefix16 = u".fuse_hidden";

std::string_view FinalName(const char* path) {
  const std::string_view text(path);
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool HasHiddenName(const char* path) {
  return path != nullptr && FinalName(path).starts_with(kHiddenPrefix);
}

// What the hidden file's own context may do: describe the file, change its size and times.
constexpr UINT32 kHiddenAccess = FILE_READ_ATTRIBUTES | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

// Whether one of the kernel's opens may be of the file hidden from `path`: one made under that
// name (the drive compares names ignoring case), under a hidden name, or before a rename, whose
// name may have changed since.
bool MayBeOpenLocked(const FspFileSystemBackend& backend, const std::u16string& path) {
  const uint64_t renames = backend.renames.load();
  for (const auto& [raw, handle] : backend.handles) {
    const std::u16string_view opened = handle->path;
    const std::u16string_view name = opened.substr(opened.find_last_of(u"/\\") + 1);
    if (handle->renamesAtOpen != renames || name.starts_with(kHiddenPrefix16) ||
        EqualIgnoringCase(opened, path)) {
      return true;
    }
  }
  return false;
}

}  // namespace

HiddenFile::~HiddenFile() {
  if (released.load()) CallClose(fileSystem, context);
}

bool IsHidingRename(const char* to) {
  if (!HasHiddenName(to)) return false;
  const KernelRequest& request = CurrentKernelRequest();
  // Within a rename libfuse hides the open target first; the caller's own rename is the one
  // that goes to the name the request carries.
  return request.kind == KernelRequestKind::kUnlink ||
         (request.kind == KernelRequestKind::kRename && FinalName(to) != request.newName);
}

int HideOpenFile(FSP_FILE_SYSTEM* fileSystem, const char* from, const char* to) {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  const std::string hiddenName(FinalName(to));
  if (HasHiddenName(from)) {
    // A hidden name removed while still open: the same file under a new hidden name.
    std::lock_guard<std::mutex> guard(backend.hiddenLock);
    const auto found = backend.hidden.find(std::string(FinalName(from)));
    if (found != backend.hidden.end()) {
      std::shared_ptr<HiddenFile> file = std::move(found->second);
      backend.hidden.erase(found);
      backend.hidden[hiddenName] = std::move(file);
      return 0;
    }
  }
  std::optional<std::u16string> mounted = Mounted(from);
  if (!mounted) return RefusedPath(from);
  auto file = std::make_shared<HiddenFile>(fileSystem);
  file->path = *mounted;
  FSP_FSCTL_FILE_INFO info{};
  const NTSTATUS status = Call(fileSystem, &Interface::Open, mounted->data(), FILE_NON_DIRECTORY_FILE,
                               kHiddenAccess, &file->context, &info);
  // The kernel may still hold a name whose file went meanwhile, replaced by a rename under
  // another letter case: within a rename onto that name there is nothing left to hide, and the
  // open descriptors keep the replaced file through their own contexts.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND &&
      CurrentKernelRequest().kind == KernelRequestKind::kRename) {
    return 0;
  }
  if (!NT_SUCCESS(status)) return Fail(status);
  file->released = true;  // closed on every way out until it is in the table
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -EISDIR;
  if (CurrentKernelRequest().kind == KernelRequestKind::kUnlink) {
    const int removed = RemoveEntry(fileSystem, from, false);
    if (removed != 0) return removed;
  }
  std::lock_guard<std::mutex> handlesGuard(backend.handlesLock);
  // Its last open was released meanwhile: nothing reaches the hidden name, and libfuse may
  // never remove it.
  if (!MayBeOpenLocked(backend, file->path)) return 0;
  std::lock_guard<std::mutex> guard(backend.hiddenLock);
  backend.hidden[hiddenName] = file;
  file->released = false;
  return 0;
}

std::shared_ptr<HiddenFile> FindHidden(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (!HasHiddenName(path)) return nullptr;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::lock_guard<std::mutex> guard(backend.hiddenLock);
  const auto found = backend.hidden.find(std::string(FinalName(path)));
  return found != backend.hidden.end() ? found->second : nullptr;
}

bool ReleaseHidden(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (!HasHiddenName(path)) return false;
  std::shared_ptr<HiddenFile> file;
  {
    FspFileSystemBackend& backend = *BackendOf(fileSystem);
    std::lock_guard<std::mutex> guard(backend.hiddenLock);
    const auto found = backend.hidden.find(std::string(FinalName(path)));
    if (found == backend.hidden.end()) return false;
    file = std::move(found->second);
    backend.hidden.erase(found);
  }
  file->released = true;  // the context closes when the last user lets go
  return true;
}

void ReleaseUnreachableHidden(FSP_FILE_SYSTEM* fileSystem) {
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  {
    std::lock_guard<std::mutex> guard(backend.hiddenLock);
    if (backend.hidden.empty()) return;
  }
  std::vector<std::shared_ptr<HiddenFile>> unreachable;  // their contexts close outside the locks
  {
    std::lock_guard<std::mutex> handlesGuard(backend.handlesLock);
    std::lock_guard<std::mutex> guard(backend.hiddenLock);
    for (auto it = backend.hidden.begin(); it != backend.hidden.end();) {
      if (MayBeOpenLocked(backend, it->second->path)) {
        ++it;
        continue;
      }
      it->second->released = true;
      unreachable.push_back(std::move(it->second));
      it = backend.hidden.erase(it);
    }
  }
}

NTSTATUS FileTarget::Resolve(const char* path, const fuse_file_info* fi, UINT32 createOptions,
                             UINT32 grantedAccess) {
  if ((handle_ = HandleOf(fi)) != nullptr) {
    context_ = handle_->context;
    return STATUS_SUCCESS;
  }
  if ((hidden_ = FindHidden(open_.FileSystem(), path)) != nullptr) {
    context_ = hidden_->context;
    return STATUS_SUCCESS;
  }
  std::optional<std::u16string> mounted = Mounted(path);
  if (!mounted) {
    return path != nullptr && HasOverlongSegment(path) ? STATUS_NAME_TOO_LONG
                                                       : STATUS_OBJECT_NAME_INVALID;
  }
  const NTSTATUS status = open_.Open(*mounted, createOptions, grantedAccess);
  if (!NT_SUCCESS(status)) return status;
  opened_ = true;
  context_ = open_.Context();
  return STATUS_SUCCESS;
}

}  // namespace tsn::sys::fuse_bridge
