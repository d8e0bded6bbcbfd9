// The vault as a mounted drive: built from the options and the master key, mounted and served by
// Run on the caller's thread, stopped by RequestStop from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tsn {

class VaultFsCore;

struct VaultOptions {
  std::u16string root;         // the backing folder
  bool passthrough = false;    // plain names and contents, no encryption
  uint64_t totalSize = 0;      // the size in bytes that the volume reports
  std::u16string volumeLabel;
};

// The files open on the drive at one moment (folders not counted), and how many of them were
// opened to be written: what a stop at that moment would cut off.
struct OpenFileCount {
  uint64_t files = 0;
  uint64_t writable = 0;
};

// What Run returns when the drive was ended under it: the files still open were written back,
// and everything asked of the drive since failed.
inline constexpr int kRunDriveLost = 3;

class VaultFileSystem {
 public:
  // Keeps its own copy of the key; the caller may wipe its buffer once this returns. Throws only
  // what allocation or the name-key derivation throw.
  VaultFileSystem(VaultOptions options, const uint8_t (&masterKey)[32]);
  // Frees everything. It neither stops nor unmounts: stop the file system and wait for Run to
  // return first.
  ~VaultFileSystem();
  VaultFileSystem(const VaultFileSystem&) = delete;
  VaultFileSystem& operator=(const VaultFileSystem&) = delete;

  // Mounts at the mount point (a drive letter with its colon on Windows, a folder elsewhere),
  // serves the drive and returns once it is gone: 0 after a stop request or a normal end, 1 when
  // the mount failed, 2 when the file system could not start or the dispatcher ended with an
  // error, kRunDriveLost when the drive was ended under us (the driver or its service stopped
  // the file system, or serving it failed). Blocks the calling thread for the whole life of
  // the drive; the dispatcher is stopped before it returns, however the drive ended.
  int Run(const std::u16string& mountPoint);
  // Why the last Run ended before the drive was served (the mount, or the start of the file
  // system, failed): the reason in words where there is one, then the status number in
  // brackets; empty when the drive was served or no Run failed so. Read on Run's thread once
  // it returned.
  std::string FailureText() const;

  // Stops a Run in progress, or keeps a later Run from mounting. Callable from any thread at any
  // time; returns once a running dispatcher has stopped.
  void RequestStop();

  // The files open on the drive now. Any thread.
  OpenFileCount OpenFiles();

  // The file system object behind the drive.
  VaultFsCore& Core();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace tsn
