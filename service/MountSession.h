// One mount of one vault, from the key to the unmount: acquires the master key, creates the
// backing folder, builds the vault file system, picks the drive, keeps the service session
// alive by heartbeats (with an offline grace when the service stops answering) and reports what
// happens as numbered mount events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/VaultFileSystem.h"
#include "service/KeyAcquisition.h"
#include "service/TessarineApi.h"

namespace tsn {

enum class MountEvent : int {
  Status = 0,               // a status line
  Mounting = 1,             // "挂载 <folder> -> <mount point> (加密|直通)"
  OfflineGraceStarted = 2,  // the failed heartbeat's text; the grace in seconds
  OfflineGraceTick = 3,     // the failed heartbeat's text; the remaining seconds (at least 1)
  Reconnected = 4,
  GraceExpired = 5,         // the grace in seconds (may be 0 or negative); the drive goes
  HeartbeatConflict = 6,    // the heartbeat's text
  HeartbeatFailed = 7,      // the heartbeat's text
  Unmounted = 8,            // why the drive never appeared (empty when it did); the file
                            // system's Run result: 0, 1, 2 or kUnmountedDriveLost
};

// The number of an Unmounted event whose drive was ended under it by the driver (the WinFsp
// service or driver stopped it) or by a failure to serve it: the drive is lost.
inline constexpr long long kUnmountedDriveLost = 3;

// Called with each event, its UTF-8 text and its number, on whichever thread the event happens
// (preparing thread, mount thread, heartbeat thread): it must be safe to call from any thread.
using MountNotifyFn = std::function<void(MountEvent event, const std::string& text, long long number)>;

// One heartbeat; may put an error text into `err`.
using BeatFn = std::function<BeatStatus(std::string& err)>;

struct MountSessionConfig {
  std::string apiBase;
  std::string vaultId;       // empty: the key acquisition chooses
  std::u16string backingDir;
  std::u16string mountPoint;  // empty: the first free drive letter from Z: down to E:
  bool passthrough = false;
  bool devOffline = false;   // offline development mode
  PromptKekFn promptKek;
  // Told the service session the preparation asks for, before the request goes out (on the
  // preparing thread).
  MountAskedFn mountAsked;
  // False once the caller has been asked to stop (KeyAcquisition::keepGoing): looked at around
  // the mount request, on the preparing thread.
  std::function<bool()> keepGoing;
};

class MountSession {
 public:
  MountSession();
  // Stops the heartbeat and the file system, releases a service session that no Run released,
  // then frees everything (key buffers wiped). Never while Run is running on another thread.
  ~MountSession();
  MountSession(const MountSession&) = delete;
  MountSession& operator=(const MountSession&) = delete;

  // Before Prepare; not synchronised with the session's threads.
  void SetNotify(MountNotifyFn notify);
  // Before Run: called on Run's thread as soon as the drive is gone, before the service session
  // is released (which can take a few seconds when the service does not answer).
  void SetDriveGone(std::function<void()> gone);

  // Everything up to the mount: key, backing folder, file system, drive, heartbeat thread.
  // `vaults` (optional) receives the service's list when no identifier was configured and the
  // choice is not unique. Once per session. False with a Chinese message in `err`.
  bool Prepare(const MountSessionConfig& config, std::vector<VaultInfo>* vaults, std::string& err);

  // Mounts and serves the drive until it is gone. 1 when not prepared, 0 when a stop came
  // before, else the file system's Run result (0 stopped, 1 mount failed, 2 dispatcher error,
  // kUnmountedDriveLost the drive lost). Stopping never waits on the service: a heartbeat still
  // out is left to end by itself, and the release of the service session is bounded to a few
  // seconds; event 0 tells whether the service took it.
  int Run();

  // From any thread, before, during or after Run (not during Prepare or the destructor).
  // Returns without waiting for Run. Once the drive is gone, it ends Run's wait for the
  // service's answer to the release.
  void RequestStop();
  // Ends the drive at once, as RequestStop does, but never gives up the release: for a stop
  // that only means to end the drive (the end of a wait for open files). Any thread.
  void EndDrive();

  // The stop that lets the files open on the drive be closed first: the drive is taken out of
  // the folder tree at once, so nothing new is opened there, and Run returns once the last file
  // open on it is closed. False when that cannot be done (nothing mounted yet, or on Windows):
  // call RequestStop then. A RequestStop afterwards still ends the drive at once. From any
  // thread during Run.
  bool RequestGracefulStop();

  // The files open on the drive now; nothing before Prepare built the file system. Any thread
  // during Run.
  std::optional<OpenFileCount> OpenFiles() const;

  bool Prepared() const;
  // True once the offline grace ran out and the drive was stopped for it (the files open on it
  // were cut off). Any thread.
  bool GraceExpired() const;
  std::u16string ActualMountPoint() const;  // the configured mount point, or the chosen "Z:"
  std::string VaultId() const;  // the mount answer's identifier, else the configured one

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

// A countdown text: "H 小时 M 分" from one hour up, "M 分 S 秒" from one minute, else "S 秒".
std::string FmtRemain(int64_t seconds);

}  // namespace tsn
