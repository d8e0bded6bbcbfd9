// Reaching entries of a held backing folder beneath its handle, entering no reparse point at any
// level: the Windows side of sys::BackingRoot, shared by the file, folder and entry services.
// Each name is opened on its own, relative to the handle of the folder that holds it
// (NtCreateFile with that folder as RootDirectory) and as itself (FILE_OPEN_REPARSE_POINT), so
// the system resolves no path of several names and follows no reparse point on its own.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsn::sys {

struct HeldRoot;

// A handle closed when it goes; the thread's last error survives the close.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != nullptr; }
  HANDLE Release();
  void Reset();

 private:
  HANDLE handle_ = nullptr;
};

// A path at or below a held backing folder: that folder and the names below it, none for the
// folder itself.
struct Beneath {
  std::shared_ptr<const HeldRoot> root;
  std::vector<std::u16string> names;
  bool refused = false;  // a "." or ".." name: every call fails with ERROR_INVALID_PARAMETER

  HANDLE RootHandle() const;
};

// The held backing folder `path` lies at or below (the deepest one when several hold it),
// compared without letter case, in the "\\?\" form or without it; nothing when no held folder
// holds it, and the path is used as it stands.
std::optional<Beneath> FindBeneath(const std::u16string& path);

// How one name is opened, in NtCreateFile's terms. FILE_SYNCHRONOUS_IO_NONALERT and
// FILE_OPEN_FOR_BACKUP_INTENT are always added (with SYNCHRONIZE), FILE_OPEN_REPARSE_POINT unless
// `followReparse` is set.
struct OpenHow {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  ULONG disposition = FILE_OPEN;  // or FILE_CREATE, FILE_OPEN_IF
  ULONG options = 0;      // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_WRITE_THROUGH
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONG newAttributes = FILE_ATTRIBUTE_NORMAL;  // of an entry the open makes
  bool followReparse = false;
};

// What the open of one name found.
struct OpenedEntry {
  OwnedHandle handle;
  ULONG attributes = 0;  // as the handle reports them
  ULONG reparseTag = 0;  // with FILE_ATTRIBUTE_REPARSE_POINT in `attributes`
  bool created = false;
  // The name is a reparse point and the system went through it all the same (where an open
  // cannot stop at one, as under Wine): the handle is of what it leads to.
  bool followed = false;

  bool IsReparsePoint() const {
    return followed || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
};

// Opens `name` in the folder `folder` (an empty name: the folder itself again, as a handle of its
// own). False with the last error set.
bool OpenName(HANDLE folder, std::u16string_view name, const OpenHow& how, OpenedEntry& out);

// Sets the thread's last error to kErrCantResolveFilename when `entry` is a reparse point and
// says so; a call that must not act on one then fails.
bool RefusedAsReparsePoint(const OpenedEntry& entry);

// The folder that holds the last name of a path beneath a root, reached from the root's handle
// one folder at a time, none of them a reparse point; and that name.
class ParentBeneath {
 public:
  // False with the last error: ERROR_PATH_NOT_FOUND for a folder on the way that is missing or
  // no folder, ERROR_CANT_RESOLVE_FILENAME for a reparse point there, ERROR_BUSY for the held
  // folder itself (it is neither made, moved nor removed from here).
  bool Open(const Beneath& at);
  HANDLE Folder() const { return folder_; }
  const std::u16string& Name() const { return name_; }

 private:
  std::shared_ptr<const HeldRoot> root_;  // the held folder's handle lives as long as this
  OwnedHandle owned_;
  HANDLE folder_ = nullptr;
  std::u16string name_;
};

// Opens the entry a path beneath a root names, as OpenName does in the folder that holds it; the
// held folder itself is opened again. A reparse point there is left to the caller.
bool OpenBeneath(const Beneath& at, const OpenHow& how, OpenedEntry& out);

// The held root may be refused as a whole (it could not be opened, or the path climbs): false
// with the reason set.
bool CheckBeneath(const Beneath& at);

}  // namespace tsn::sys
