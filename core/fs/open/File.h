// The records of open entries of the vault file system: the context of one open, and the record
// shared by every open of one encrypted content file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/driver/SortedListing.h"
#include "core/fs/listing/Kept.h"
#include "core/file/FileCrypto.h"
#include "platform/Directory.h"
#include "platform/File.h"

namespace tsn {

// The record shared by every open of one encrypted content file, so that all of them use one
// file object and its chunk cache. `path`, `openCount`, `deleted`, `shellToRemove`, `closing`,
// `changing` and `lastEntry` are guarded by the open-file table's fcbLock (see
// open/FileTable.h).
struct FileFcb {
  FileFcb();
  ~FileFcb();
  FileFcb(const FileFcb&) = delete;
  FileFcb& operator=(const FileFcb&) = delete;

  std::unique_ptr<VaultRandomAccessFile> file;
  std::u16string path;  // backing path of the content file; the table key while in the table
  int32_t openCount = 0;
  bool deleted = false;  // deleted or replaced: out of the table, not written back at the end
  std::u16string shellToRemove;  // a shell folder to remove after the last close
  // The last close is writing the file back and closing it; the record stays in the table
  // meanwhile and an open of its path waits for the end instead of building a second object.
  bool closing = false;
  // A context opened to change the file joined the record: its content may differ from what
  // the backing file says until the last close has written it back.
  bool changing = false;
  // The backing entry as last seen: what the file reports while it stays open after its name
  // is gone (deleted, or replaced by a rename).
  std::optional<sys::EntryInfo> lastEntry;
  // When the content last changed through the volume (FILETIME), 0 when it has not since the
  // file was opened or its last-write time was set: the file reports it as its last write, and
  // the last close puts it on the backing file, whose own times move with every write-back.
  std::atomic<uint64_t> changeTime{0};
  void NoteChange();

  // For tests: called with +1 when a record is built and -1 when one is destroyed.
  static std::atomic<void (*)(const FileFcb& record, int delta)> lifeHook;
};

// The file context of one open, handed to the driver by Open and Create and freed by Close.
// Once it is handed out its paths are read and written under fcbLock only: a rename through it,
// or through another context of its entry or of a folder above it, moves them.
struct OpenFileCtx {
  std::u16string backingPath;  // the content file "c" of a file shell, else the entry itself
  std::u16string shellPath;    // the shell folder when the entry is stored as a shell
  bool isShell = false;
  // Set under fcbLock as Open or Create hands the context out; until then its paths are its
  // opener's alone, and renames through other contexts leave them as they are.
  bool handedOut = false;
  bool missing = false;  // a shortened name on disk whose meta file cannot be read
  bool isDirectory = false;
  // Opened to write (or made by Create): what is still to be written through it is lost when
  // the drive ends under it. Set before the context is handed out.
  bool writable = false;
  // A rename through another context replaced the entry (set under fcbLock): its old paths name
  // what replaced it, so nothing goes through them any more. `replacedEntry` is the entry as the
  // rename found it before the move (nothing when it could not be read), with `replacedSize`
  // its plain size, what a context without a file object or handle of its own reports.
  bool replaced = false;
  // A Cleanup that deletes through this context removed its entry whole (RemovedWhole).
  bool removedWhole = false;
  std::optional<sys::EntryInfo> replacedEntry;
  uint64_t replacedSize = 0;
  std::shared_ptr<FileFcb> fcb;  // encrypted files only
  sys::File handle;              // passthrough files only
  // Passthrough: the handle was let go at Cleanup (every handle of the file was closed), so
  // that a rename may replace the file on a platform that replaces no open file, before the
  // driver's Close comes. The driver may still read or write through the context until then;
  // the handle is then opened again by the path, unless a rename replaced the entry.
  bool released = false;
  // Taken shared while `handle` is used, exclusive while it is let go or opened again.
  struct HandleLock {
    HandleLock() = default;
    HandleLock(HandleLock&&) noexcept {}
    HandleLock& operator=(HandleLock&&) noexcept { return *this; }
    std::shared_mutex lock;
  } handleLock;
  // A folder's listing kept from its first page to its last (listing/Pages.cpp), within
  // the process's budget for such listings (listing/Kept.h).
  struct Pages {
    Pages() = default;
    // A context moved (a test's copy) takes the listing, not the lock.
    Pages(Pages&& other) noexcept : listing(std::move(other.listing), lock) {}
    Pages& operator=(Pages&& other) noexcept {
      listing = std::move(other.listing);
      return *this;
    }
    // Taken before any lock of the file system and held while the folder is listed.
    std::mutex lock;
    KeptListing listing{lock};
  } pages;
};

}  // namespace tsn
