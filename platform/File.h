// Files of the backing folder: opened with Windows-style access, sharing and disposition, read
// and written at explicit offsets, resized, flushed, made sparse, moved and deleted; and the
// failures a test can make them meet.
//
// Every fallible call returns false (or an empty optional) and leaves the reason as a Windows
// error number in the calling thread's last error (sys::LastWinError), to be read before the
// next call into the platform layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "platform/Directory.h"
#include "platform/TestSeam.h"

namespace tsn::sys {

// What an open handle may do.
enum FileAccess : uint32_t {
  kAccessRead = 1,
  kAccessWrite = 2,
  kAccessReadWrite = kAccessRead | kAccessWrite,
};

// What other opens of the same file may do meanwhile (FILE_SHARE_*). Honoured on Windows; the
// POSIX body accepts them without enforcing them.
enum FileShare : uint32_t {
  kShareNone = 0,
  kShareRead = 1,
  kShareWrite = 2,
  kShareDelete = 4,
  kShareAll = kShareRead | kShareWrite | kShareDelete,
};

// What to do about an existing or missing file, with the numbers of CreateFileW.
enum class Disposition : uint32_t {
  kCreateNew = 1,         // create; fail with kErrFileExists when it exists
  kCreateAlways = 2,      // create, or truncate an existing file
  kOpenExisting = 3,      // open; fail with kErrFileNotFound when it is missing
  kOpenAlways = 4,        // open, or create when missing
  kTruncateExisting = 5,  // open and truncate; needs write access
};

// Flags of MoveEntry, with the numbers of MoveFileExW.
enum MoveFlags : uint32_t {
  kMoveReplaceExisting = 1,
  kMoveWriteThrough = 8,
};

// One open regular file. New files are private to the user (0600 on POSIX); symbolic links are
// not followed in the last path component; folders (kErrDirectoryNotSupported on POSIX, as
// Windows says kErrAccessDenied), devices, pipes and sockets (kErrAccessDenied) are refused
// without blocking.
class File {
 public:
  static std::optional<File> Open(const std::u16string& path, uint32_t access, uint32_t share,
                                  Disposition disposition);

  File() = default;  // a closed handle
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ != kClosed; }
  // Closes the handle (if any) and keeps the calling thread's last error unchanged.
  void Close();

  // Reads up to `length` bytes at `offset`, looping over short reads and interruptions; fewer
  // bytes than asked for means the end of the file was reached. `*done` gets the count read.
  bool ReadAt(uint64_t offset, void* out, size_t length, size_t* done);
  // Reads into `pieces` one after the other from `offset`, in one call where the platform has
  // one (preadv), looping over short reads and interruptions as ReadAt does; `*done` gets the
  // bytes read, fewer than the pieces hold at the end of the file.
  struct ReadPiece {
    void* data;
    size_t length;
  };
  bool ReadScatterAt(uint64_t offset, std::span<const ReadPiece> pieces, size_t* done);
  // Writes all `length` bytes at `offset`, looping over short writes and interruptions.
  bool WriteAt(uint64_t offset, const void* data, size_t length);
  // Writes `pieces` one after the other from `offset`, in one call where the platform has one
  // (pwritev); a failure may leave some of them written. One write for the fault hooks.
  struct Piece {
    const void* data;
    size_t length;
  };
  bool WriteGatherAt(uint64_t offset, const std::vector<Piece>& pieces);

  std::optional<uint64_t> Size();
  // What the open file is now (attributes, times, length), even after its name was deleted.
  std::optional<EntryInfo> Info();
  // Sets the end of the file; new bytes read as zero.
  bool SetEndOfFile(uint64_t size);
  // Writes the file's data and metadata through to the disk.
  bool Flush();
  // Writes every file of this file's volume through to the disk: one journal commit and one
  // drive-cache flush for all of them. Gives the volume's identity, or nothing when it failed or
  // the platform has no such call for a user (Windows); each file is then flushed on its own.
  std::optional<uint64_t> FlushVolume();
  // Flush for a file whose writes were all made before FlushVolume returned `volume`: it waits
  // for this file's data and reports the write failures met on it, without flushing the drive
  // again. A file on another volume is flushed in full.
  bool FlushCovered(uint64_t volume);
  // Keeps the file's times as they are now when this handle closes. Windows stamps the
  // last-write time of a file written through a handle when that handle closes, even over a
  // time set since through another handle, unless a time was set through this one; POSIX
  // changes no time at a close, so there is nothing to do.
  bool PinTimes();
  // Sets the open file's times (FILETIME values); a time of 0 leaves that time as it is. POSIX
  // keeps no settable creation time: it is ignored there.
  bool SetTimes(uint64_t creationTime, uint64_t lastAccessTime, uint64_t lastWriteTime);
  // Marks the file sparse so that zeroed ranges can give their space back (FSCTL_SET_SPARSE).
  // Nothing to do on POSIX, where every file can have holes.
  bool SetSparse();
  // Deallocates [offset, offset + length) so that it reads as zeros, keeping the file's size
  // (FSCTL_SET_ZERO_DATA, fallocate PUNCH_HOLE). False when the volume cannot do it; the caller
  // then writes zeros itself.
  bool ZeroRange(uint64_t offset, uint64_t length);
  // Allocates disk space for [offset, offset + length) without changing the file's size, so that
  // writing that range later cannot fail for want of space (fallocate KEEP_SIZE). Fails with
  // kErrDiskFull when the space is not there and kErrFileTooLarge past the volume's largest
  // file. A volume that cannot reserve (and Windows, where NTFS allocates at the write) succeeds
  // without reserving anything.
  bool Reserve(uint64_t offset, uint64_t length);
  // Starts writing [offset, offset + length) to the disk without waiting for it, so that a
  // later Flush finds less to do. Best effort: nothing happens where the platform has no such
  // call (Windows), and a failure is left for the Flush to report.
  void StartWriteBack(uint64_t offset, uint64_t length);
  // Tells the system whether the file is read at scattered places (`random`: no read-ahead
  // past what is asked for) or in order (its usual read-ahead). Best effort; nothing happens
  // where the advice can only be given at the open (Windows).
  void AdviseRandomAccess(bool random);
  // Starts reading [offset, offset + length) into the system's cache without waiting for it,
  // so that many small reads about to come are in flight together. Best effort; nothing
  // happens where the platform has no such call (Windows).
  void AdviseWillNeed(uint64_t offset, uint64_t length);

 private:
  static constexpr intptr_t kClosed = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  friend bool RemoveFileHeld(const std::u16string& path, File& held);
  // ReadScatterAt's way on from `*done` bytes read: one ReadAt per piece.
  bool ReadScatterRest(uint64_t offset, std::span<const ReadPiece> pieces, size_t* done);

  intptr_t handle_ = kClosed;
};

// Whether File::FlushVolume can work here (not on Windows, where it needs administrator rights).
bool CanFlushVolumes();

// Moves a file (or folder) within one volume. Without kMoveReplaceExisting an existing target
// fails with kErrAlreadyExists; with kMoveWriteThrough the move is on the disk when it returns.
bool MoveEntry(const std::u16string& from, const std::u16string& to, uint32_t flags);

// Whether a move with kMoveReplaceExisting replaces a file in one step even while handles of
// that file are open (POSIX: always; Windows refuses while the file is open).
bool ReplacesOpenFiles();

// Whether a folder can be moved or removed while a handle of it, or of a file or folder below
// it, is open (POSIX: always; Windows refuses the move, and the removal of the folders on the
// way, until every such handle is closed).
bool MovesFoldersHeldOpen();

// Deletes a file (not a folder).
bool RemoveFile(const std::u16string& path);
// Deletes a file as RemoveFile does. Where a deleted file keeps its blocks until its last handle
// closes (POSIX), `held` gets a handle that keeps them, good for nothing but closing: closed
// later on another thread, it takes the freeing (on a disk that discards what is freed, a wait
// for the drive) out of the caller's way. Where an open file keeps its name until it closes
// (Windows), or the file could not be opened first, nothing is held.
bool RemoveFileHeld(const std::u16string& path, File& held);

// Failures a test can inject into the file service (platform/TestSeam.h). Every file in the
// process sees the same set.
struct FileFaults : TestFaultSet {
  std::atomic<bool> zeroRangeFails{false};    // ZeroRange fails with kErrNotSupported
  FaultCountdown write;                       // a WriteAt fails with kErrDiskFull
  FaultCountdown setEnd;                      // a SetEndOfFile fails with kErrDiskFull
  FaultCountdown reserve;                     // a Reserve fails with kErrDiskFull
  FaultCountdown flush;                       // a Flush fails with kErrIoDevice
  FaultCountdown move;                        // a MoveEntry fails with kErrAccessDenied
  FaultCountdown open;                        // a File::Open fails with kErrTooManyOpenFiles
  FaultCountdown listing;  // a FolderListing::Open fails with kErrTooManyOpenFiles
  // Calls beneath a held backing folder walk it one folder at a time, as where the system has
  // no call that resolves a whole path beneath a folder (POSIX: openat2).
  std::atomic<bool> walkBeneath{false};
  std::atomic<uint32_t> readPieceLimit{0};    // > 0: each system read returns at most this much
  std::atomic<void (*)()> flushEntered{nullptr};  // called as each Flush begins (it may block)
  std::atomic<void (*)()> setEndEntered{nullptr};  // called in SetEndOfFile as the length is set

  void Reset() override;
};

FileFaults& FileFaultHooks();

}  // namespace tsn::sys
