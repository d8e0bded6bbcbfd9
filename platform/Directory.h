// Entries of the backing folder beyond single files: what one entry is (attributes, times,
// length), folders made, removed and listed, the free space of a volume, and the long-path form
// of a path. Symbolic links are never followed in the last component; they are reported as links.
//
// Fallible calls leave the reason as a Windows error number in sys::LastWinError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/EntryKind.h"

namespace tsn::sys {

// Windows attribute bits (FILE_ATTRIBUTE_*) as entries report them.
enum EntryAttribute : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  kAttrSparseFile = 0x200,
  kAttrReparsePoint = 0x400,
};

// What GetFileAttributesExW or a listing reports about one entry. Times are FILETIME values.
struct EntryInfo {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t size = 0;    // a file's length in bytes; 0 for a folder
  // The bytes a file takes on its volume, where the system tells them (less than its length
  // for a sparse file); nothing where it does not.
  std::optional<uint64_t> allocated;
  bool isLink = false;  // a symbolic link (or junction): neither a file nor a folder here
  // What tells one entry from another and one state of it from the next, as far as the system
  // reports them (0 where it does not): the volume and the entry's number on it, the time of
  // the last change of the entry itself (its last write where there is no such time), and the
  // length the file system gives a folder.
  uint64_t volumeId = 0;
  uint64_t fileId = 0;
  uint64_t changeTime = 0;
  uint64_t folderLength = 0;
};

// The entry at the path, without following a link there. Nothing when it does not exist.
std::optional<EntryInfo> GetEntryInfo(const std::u16string& path);

// A folder and one entry in it, as GetEntryInfo tells each, the folder reached once for both
// (below a held backing folder, one open of the folder beneath it serves both reads). Nothing
// when the folder cannot be read or is no folder (a link there included). Else `entry` is the
// entry `name` of it (one name; a link there is told as a link), or nothing with `entryError`
// the reason.
std::optional<EntryInfo> GetFolderAndEntryInfo(const std::u16string& folder,
                                               const std::u16string& name,
                                               std::optional<EntryInfo>& entry,
                                               uint32_t& entryError);

// One folder read again and again as GetEntryInfo reads it: the folder's own entry and the
// entries of single names in it. POSIX holds a folder open where reaching it by its path takes
// more than one call (below the entries of a held backing folder): every read is then of that
// very folder, wherever others move it meanwhile, and costs one call. Elsewhere, and on Windows
// (where a folder held open could not be moved or removed by others), nothing is held and every
// read goes by the path: a caller that needs its reads to describe one folder compares the
// identities they report.
class FolderReader {
 public:
  // Nothing, with LastWinError the reason, when a folder to be held cannot be reached or is no
  // folder (a link there included); one read by its path shows that in its reads.
  static std::optional<FolderReader> Open(const std::u16string& folder);

  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&& other) noexcept;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  // The folder's entry now.
  std::optional<EntryInfo> Info() const;
  // The entry `name` of the folder (one name; a link there is told as a link), or nothing with
  // LastWinError the reason.
  std::optional<EntryInfo> EntryInfoOf(const std::u16string& name) const;

 private:
  FolderReader(std::u16string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::u16string path_;
  intptr_t handle_ = -1;  // POSIX: the folder's descriptor, if held
};

// Makes one folder, private to the user (0700 on POSIX). Fails with kErrAlreadyExists when
// something exists there.
bool CreateFolder(const std::u16string& path);

// Removes an empty folder (not a link to one).
bool RemoveFolder(const std::u16string& path);

// The free bytes of the volume that holds the path, as its users can fill them: Windows, the
// total free (not the caller's quota); POSIX, the blocks available to unprivileged users (those
// the file system keeps for root are no room of theirs).
std::optional<uint64_t> FreeDiskSpace(const std::u16string& path);

// The path in the form that lifts the classic length limit: on Windows "\\?\" in front unless
// it is there already; elsewhere the path unchanged.
std::u16string LongPathForm(const std::u16string& path);

// Holds a backing folder open for as long as it lives. Meanwhile every call of this layer given
// a path at or below that folder (File::Open, MoveEntry, RemoveFile, RemoveFileHeld,
// GetEntryInfo, CreateFolder, RemoveFolder, FolderListing::Open, SetEntryAttributes,
// SetEntryTimes) reaches its entry beneath the folder held, never through a link at any level:
// a link (a reparse point on Windows) met on the way fails the call with
// kErrCantResolveFilename, so nothing outside the folder is read, made, removed, moved or
// re-timed. A link as the last name is treated as each call says (never followed). The folder
// itself is the one opened here, wherever its path leads later. A folder that cannot be opened
// fails every call below it with the reason. Paths outside every held folder are used as they
// stand. (Windows: each name is opened relative to its folder's handle and as itself, never
// through a reparse point of any kind, which fails the call when it is a folder on the way;
// the entry is then read, changed, renamed and deleted through its own handle. The held folder
// is matched in either path form, "\\?\" or not, and in any letter case.)
class BackingRoot {
 public:
  explicit BackingRoot(const std::u16string& root);
  BackingRoot(const BackingRoot&) = delete;
  BackingRoot& operator=(const BackingRoot&) = delete;
  ~BackingRoot();

  // Whether the folder could be opened.
  bool IsHeld() const;

 private:
  struct State;
  State* state_ = nullptr;
};

// One entry of a listing: its name as the folder spells it and what it is.
struct FolderEntry {
  std::u16string name;
  EntryInfo info;
  // The entry's kind for a walk that never leaves the tree: every reparse point (a symbolic
  // link, a junction or any other) is kLink; pipes, devices and sockets are kOther. Never
  // kMissing.
  EntryKind kind = EntryKind::kOther;
};

// The entries of one folder, "." and ".." left out, in the order the file system keeps them.
class FolderListing {
 public:
  // Fails when the folder cannot be listed (missing, not a folder, a link, no access). With
  // `followLink` a link to a folder is listed as that folder.
  static std::optional<FolderListing> Open(const std::u16string& folder, bool followLink = false);

  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();

  // Lists the subfolder `name` of this folder. Fails when that entry is a link (it is never
  // followed), not a folder, or cannot be listed.
  std::optional<FolderListing> OpenChild(std::u16string_view name) const;

  // The next entry. False at the end of the folder (LastWinError() is then kErrSuccess) or when
  // the listing fails.
  bool Next(FolderEntry& entry);

 private:
  struct State;
  explicit FolderListing(State* state) : state_(state) {}

  State* state_ = nullptr;
};

}  // namespace tsn::sys
