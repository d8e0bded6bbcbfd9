// Files that stay open after their name went. libfuse (without hard_remove) renames such a file
// to a name of its own in the same folder, serves the kernel's later requests on it under that
// name, and removes the name at the file's last close. The volume itself has no such name: the
// opens made through the file's node move to the hidden name with it (FuseSpellings.cpp), and
// the bridge answers for that name through their contexts, so that fstat, ftruncate and the like
// keep working on an unlinked or replaced file, and on its own file only.
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fsp/MountedPath.h"
#include "platform/fsp/posix/FuseCalls.h"
#include "platform/fsp/posix/FuseRequest.h"

namespace tsn::sys::fuse_bridge {

namespace {

// Every name libfuse hides a file under starts so.
constexpr std::string_view kHiddenPrefix = ".fuse_hidden";

std::string_view FinalName(const char* path) {
  const std::string_view text(path);
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool HasHiddenName(const char* path) {
  return path != nullptr && FinalName(path).starts_with(kHiddenPrefix);
}

// Whether the change that hides the file at `path` leaves no open on another spelling's entry.
// Within a rename in one folder the source is known, and the whole rename is checked before the
// target is hidden; between folders only the target is, and the rename that follows checks the
// rest.
int CheckHiding(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  const KernelRequest& request = CurrentKernelRequest();
  if (request.kind == KernelRequestKind::kUnlink) return CheckRemove(fileSystem, path);
  if (!request.sameFolder || request.oldName.empty()) return CheckRename(fileSystem, nullptr, path);
  std::string source(path, FinalName(path).data());
  source.append(request.oldName);
  return CheckRename(fileSystem, source.c_str(), path);
}

}  // namespace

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
  // A name libfuse hid the file under, removed while still open: the same file hidden anew.
  // A caller's own file may bear such a name too.
  const bool rehidden = ReleaseHidden(fileSystem, from);
  if (!rehidden) {
    std::optional<std::u16string> mounted = Mounted(from);
    if (!mounted) return RefusedPath(from);
    if (const int refused = CheckHiding(fileSystem, from); refused != 0) return refused;
    if (CurrentKernelRequest().kind == KernelRequestKind::kUnlink) {
      const int removed = RemoveEntry(fileSystem, from, false);
      if (removed != 0) return removed;
      NoteNamesGone(fileSystem, from);
    }
  }
  // No open came along when its last one was released meanwhile: nothing reaches the hidden
  // name then, and libfuse may never remove it.
  const bool reachable = MoveNodes(fileSystem, from, to);
  if (reachable) {
    std::lock_guard<std::mutex> guard(backend.hiddenLock);
    backend.hidden.insert(std::string(FinalName(to)));
  }
  return 0;
}

bool HasHiddenForm(const char* path) { return HasHiddenName(path); }

std::shared_ptr<OpenHandle> FindHidden(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (!HasHiddenName(path)) return nullptr;
  return OpenThrough(fileSystem, path);
}

bool ReleaseHidden(FSP_FILE_SYSTEM* fileSystem, const char* path) {
  if (!HasHiddenName(path)) return false;
  FspFileSystemBackend& backend = *BackendOf(fileSystem);
  std::lock_guard<std::mutex> guard(backend.hiddenLock);
  return backend.hidden.erase(std::string(FinalName(path))) != 0;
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
