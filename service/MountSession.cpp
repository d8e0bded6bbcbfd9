#include "service/MountSession.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/fs/VaultFileSystem.h"
#include "platform/BackingFolderLock.h"
#include "platform/ConsoleOutput.h"
#include "platform/Env.h"
#include "platform/FolderPath.h"
#include "platform/MountPoint.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "service/BackingFolder.h"
#include "service/BackingKeyCheck.h"
#include "service/HeartbeatLoop.h"
#include "service/SessionBeat.h"
#include "service/VaultId.h"

namespace tsn {
namespace {

constexpr uint64_t kVolumeSize = uint64_t{1} << 40;
constexpr char16_t kVolumeLabel[] = u"Tessarine";
// The volume label's length as the drive reports it.
constexpr size_t kVolumeLabelUnits = 31;
constexpr int64_t kDefaultBeatSeconds = 60;
constexpr char kBadVaultIdText[] = "保险库标识非法";
constexpr char kReleasedText[] = "会话释放已通知（离线时通知失败则由服务端 TTL 兜底过期）";

// The release at the end of a mount asks the service for a few seconds at most: a stop never
// waits on a service that is slow or silent (the service ends the session by itself later).
sys::HttpTimeouts ReleaseTimeouts() {
  sys::HttpTimeouts limits;
  limits.resolveMs = 3000;
  limits.connectMs = 3000;
  limits.sendMs = 3000;
  limits.receiveMs = 4000;
  limits.totalMs = 4000;
  return limits;
}
// How long Run waits for the release's thread: its request's deadline, and a little more.
constexpr std::chrono::milliseconds kReleaseWait{5000};

// The release at the end of a mount, shared with its thread, which may outlive the session.
struct ReleaseCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool driveGone = false;  // from here on a stop request ends the wait for the release
  bool abandoned = false;
  bool done = false;
  bool released = false;
  std::string err;
};

// Returns what it printed after the prefix, for the unmounted event.
std::string ReportMountFailure(const std::string& reason, uint32_t winErr) {
  const std::string text =
      reason + " winerr=" + std::to_string(winErr) + sys::WinErrorReason(winErr);
  sys::PrintErr("[tessarine] Mount 失败: %s\n", text.c_str());
  std::fflush(stderr);
  return text;
}

// A signed decimal from an environment variable of 1 to 31 characters (its leading part; no
// digits give 0). Nothing when the variable is absent, empty or longer.
std::optional<int64_t> EnvSeconds(const char* name) {
  const auto value = sys::GetEnv(name);
  if (!value || value->empty() || value->size() > 31) return std::nullopt;
  const std::string text = ToUtf8(*value);
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// The volume is named after its backing folder (its last name, as much as a label holds), so
// that the drives of two vaults can be told apart.
std::u16string VolumeLabel(const std::u16string& root) {
  std::u16string label = sys::LastPathSegment(root);
  if (label.empty()) return kVolumeLabel;
  if (label.size() > kVolumeLabelUnits) {
    const char16_t last = label[kVolumeLabelUnits - 1];
    const bool splitsPair = last >= 0xD800 && last < 0xDC00;  // a pair's first half
    label.resize(splitsPair ? kVolumeLabelUnits - 1 : kVolumeLabelUnits);
  }
  return label;
}

}  // namespace

struct MountSession::Impl {
  MountNotifyFn notify;
  std::function<void()> driveGone;
  KeyAcquisition acq;
  MountSessionConfig config;
  std::unique_ptr<VaultFileSystem> fs;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> graceExpired{false};
  HeartbeatLoop heartbeatLoop;  // its Stop is the heartbeat's stop flag
  std::thread heartbeat;
  std::atomic<bool> prepared{false};  // read by Prepared from other threads
  std::u16string actualMountPoint;
  std::u16string target;  // where the driver mounts actualMountPoint
  std::u16string root;  // the backing folder with native separators
  NewBackingFolder backing;
  std::shared_ptr<ReleaseCall> release = std::make_shared<ReleaseCall>();

  void Send(MountEvent event, const std::string& text, long long number) const {
    if (notify) notify(event, text, number);
  }

  // Tells the service the mount session is over (best effort) and drops the client.
  void ReleaseService() {
    if (!acq.api) return;
    acq.api->Unmount(acq.mountResult.vaultId, acq.mountResult.sessionId);
    acq.api.reset();
  }

  void StartHeartbeat(BeatFn beat, int64_t grace, int64_t interval) {
    heartbeat = std::thread([this, beat = std::move(beat), grace, interval] {
      heartbeatLoop.Run(beat, grace, interval, notify, [this] {
        graceExpired = true;
        fs->RequestStop();
      });
    });
  }

  // Returns at once: the loop leaves a beat still out behind.
  void StopHeartbeat() {
    heartbeatLoop.Stop();
    if (heartbeat.joinable()) heartbeat.join();
  }

  std::string ReleaseWithin();

  bool CheckMountPlace(std::string& err);
  bool Prepare(const MountSessionConfig& cfg, std::vector<VaultInfo>* vaults, std::string& err);
  int Run();
};

// The mount point must be free to mount at, and the volume must not be mounted where it would
// serve its own backing folder: every access would then wait on itself, beyond the reach of
// Ctrl+C. A stale mount left by an ended process is cleared on the way.
bool MountSession::Impl::CheckMountPlace(std::string& err) {
  const std::string shown = ToUtf8(actualMountPoint);
  uint32_t winErr = sys::kErrSuccess;
  bool cleared = false;
  target.clear();
  const bool resolved = sys::MountTarget(actualMountPoint, target, winErr, &cleared);
  if (cleared) {
    Send(MountEvent::Status, "已清除挂载点上残留的失效挂载（挂载它的进程已结束）: " + shown, 0);
  }
  if (!resolved) {
    if (winErr == sys::kErrBusy) {
      err = "挂载点已被占用（已有文件系统挂载在此）: " + shown;
    } else if (winErr == sys::kErrPathNotFound) {
      err = "挂载点不存在（请先建好一个空文件夹，或用盘符如 Z:）: " + shown;
    } else if (winErr == sys::kErrDirectory) {
      err = "挂载点不是文件夹: " + shown;
    } else if (winErr == sys::kErrDirNotEmpty) {
      err = "挂载点文件夹不是空的（挂载后其中的文件将被遮住），请换一个空文件夹: " + shown;
    } else if (!target.empty()) {  // the folder a drive letter is mounted in
      err = "挂载点不可用: " + shown + "（文件夹 " + ToUtf8(target) +
            (winErr == sys::kErrAccessDenied ? " 须为当前用户所有且他人无权访问" : "") +
            "）: " + sys::WinErrorText(winErr);
    } else {
      err = "挂载点不可用: " + shown + ": " + sys::WinErrorText(winErr);
    }
    target.clear();
    return false;
  }
  if (sys::FoldersOverlap(target, root)) {
    err = "挂载点与后备目录是同一文件夹或互相包含（挂载后会读写自身而卡死），已拒绝: 挂载点 " +
          ToUtf8(target) + "，后备目录 " + ToUtf8(config.backingDir);
    return false;
  }
  return true;
}

bool MountSession::Impl::Prepare(const MountSessionConfig& cfg, std::vector<VaultInfo>* vaults,
                                 std::string& err) {
  config = cfg;
  const LogFn log = [this](const std::string& line) { Send(MountEvent::Status, line, 0); };
  // Identifiers name cache files and may name backing folders: checked before any use.
  if (!config.vaultId.empty() && !IsPathSafeVaultId(config.vaultId)) {
    err = kBadVaultIdText;
    return false;
  }
  // Where the volume goes is settled before any key is asked for.
  root = sys::ToNativeSeparators(config.backingDir);
  actualMountPoint = config.mountPoint.empty() ? sys::FirstFreeDrive(sys::DrivesInUse())
                                               : config.mountPoint;
  if (actualMountPoint.empty()) {
    err = "没有可用的空闲盘符（E:–Z: 均已占用）";
    return false;
  }
  if (!CheckMountPlace(err)) return false;
  if (!backing.Check(root, config.backingDir, err)) return false;
  // A folder of ordinary files is no vault: the drive would hide them and the vault's files
  // would be mixed in with them. (A passthrough volume shows the folder as it is.)
  if (!config.passthrough && !backing.Missing() && HoldsNoVaultEntries(root)) {
    err = "后备目录里是不属于保险库的普通文件（挂载会把加密文件混入其中），已拒绝；新保险库请用空文件夹"
          "或尚不存在的路径: " + ToUtf8(config.backingDir);
    return false;
  }
  acq.mountAsked = config.mountAsked;
  acq.keepGoing = config.keepGoing;
  // A passthrough volume stores plain names and contents: it needs no key.
  if (!config.passthrough &&
      !AcquireMasterKey(config.apiBase, config.vaultId, config.devOffline, config.promptKek, log,
                        acq, vaults, err)) {
    acq.api.reset();  // a failed acquisition leaves no service session open: nothing to release
    return false;
  }
  const MountResult& mounted = acq.mountResult;
  if (!mounted.vaultId.empty() && !IsPathSafeVaultId(mounted.vaultId)) {
    err = kBadVaultIdText;
    ReleaseService();
    return false;
  }

  const uint8_t(&key)[32] = *reinterpret_cast<const uint8_t(*)[32]>(acq.key.data());
  if (backing.Missing()) {
    log("后备目录不存在，将在此新建一个保险库: " + ToUtf8(config.backingDir));
    if (!backing.Make(err)) {
      ReleaseService();
      return false;
    }
  } else if (!config.passthrough && HoldsNoEntries(root)) {
    log("后备目录是空文件夹，将在此新建一个保险库: " + ToUtf8(config.backingDir));
  } else if (!config.passthrough && !KeyOpensFolderNames(root, key)) {
    err = KeyMismatchText(ToUtf8(config.backingDir));
    ReleaseService();
    return false;
  }
  try {
    fs = std::make_unique<VaultFileSystem>(
        VaultOptions{root, config.passthrough, kVolumeSize, VolumeLabel(root)}, key);
  } catch (const std::exception& e) {
    err = std::string("创建文件系统失败: ") + e.what();
    backing.RemoveMade();
    ReleaseService();
    return false;
  }
  // The file system holds the key now, in locked memory of its own: the session's copy goes.
  OPENSSL_cleanse(acq.key.data(), acq.key.size());

  int64_t grace = int64_t{mounted.offlineGraceHours} * 3600;
  if (const auto seconds = EnvSeconds("TESSARINE_OFFLINE_GRACE_SECONDS")) grace = *seconds;
  int64_t interval = kDefaultBeatSeconds;
  if (const auto seconds = EnvSeconds("TESSARINE_BEAT_INTERVAL_SECONDS")) {
    interval = std::max<int64_t>(*seconds, 1);
  }
  const bool simulate = sys::GetEnv("TESSARINE_SIMULATE_OFFLINE").has_value();

  try {
    if (acq.api) {
      // With the login as it is stored at each refusal: a login again while mounted carries on.
      // A beat may outlive the session (stopping leaves it behind): it holds its own client.
      auto beat = std::make_shared<SessionBeat>(*acq.api, mounted.vaultId, mounted.sessionId);
      StartHeartbeat(
          [beat](std::string& e) { return (*beat)(e); },
          grace, interval);
    } else if (simulate) {
      log("⚠️ 开发自检：模拟断线心跳（TESSARINE_SIMULATE_OFFLINE），宽限 " + FmtRemain(grace));
      StartHeartbeat(
          [](std::string& e) {
            e = "模拟断线（TESSARINE_SIMULATE_OFFLINE）";
            return BeatStatus::Transient;
          },
          grace, interval);
    }
  } catch (const std::system_error&) {
    err = "启动心跳线程失败";
    fs.reset();
    backing.RemoveMade();
    ReleaseService();
    return false;
  }
  prepared = true;
  return true;
}

int MountSession::Impl::Run() {
  if (!prepared) return 1;
  if (stopRequested.load()) return 0;

  // The backing folder's lock keeps a migration out of the folder while it is mounted (and
  // the mount out while a migration runs).
  // Without it nothing is mounted, and no mount is announced.
  std::optional<sys::BackingFolderLock> lock = sys::BackingFolderLock::TryAcquire(root);
  const uint32_t winErr = lock ? sys::kErrSuccess : sys::LastWinError();
  int result = 1;
  std::string failure;  // why the drive never appeared
  if (!lock && winErr == sys::kErrSharingViolation) {
    failure = BackingFolderInUseText(config.backingDir);
    sys::PrintErr("%s\n", failure.c_str());
    std::fflush(stderr);
  } else if (!lock) {
    failure = ReportMountFailure("无法锁定后备目录", winErr);
  } else {
    Send(MountEvent::Mounting,
         "挂载 " + ToUtf8(config.backingDir) + " -> " + ToUtf8(target) +
             (config.passthrough ? " (直通)" : " (加密)"),
         0);
    result = fs->Run(target);
    failure = fs->FailureText();
    lock.reset();
  }
  // A mount that failed leaves no new vault behind; one that served keeps its folder.
  if (result == 1) {
    backing.RemoveMade();
  } else {
    backing.Keep();
  }

  {
    std::lock_guard<std::mutex> guard(release->mutex);
    release->driveGone = true;
  }
  if (driveGone) driveGone();
  StopHeartbeat();
  if (acq.api) Send(MountEvent::Status, ReleaseWithin(), 0);
  Send(MountEvent::Unmounted, failure, result);
  prepared = false;
  return result;
}

// Releases the service session on a thread of its own, with short deadlines, and waits for it
// at most kReleaseWait, or until a stop request gives up on it. What happened, in words.
std::string MountSession::Impl::ReleaseWithin() {
  auto client = std::make_shared<TessarineApi>(*acq.api);
  client->timeouts = ReleaseTimeouts();
  acq.api.reset();
  std::shared_ptr<ReleaseCall> call = release;
  const auto work = [client, call, vaultId = acq.mountResult.vaultId,
                     sessionId = acq.mountResult.sessionId] {
    std::string err;
    int status = 0;
    bool released = client->Unmount(vaultId, sessionId, &err, &status);
    // Refused while the stored login has changed since (a logout and a login again while
    // mounted): sent once more with it, as the heartbeat is.
    if (!released && status > 0 && status < 500 && TakeNewerLogin(*client)) {
      released = client->Unmount(vaultId, sessionId, &err);
    }
    {
      std::lock_guard<std::mutex> guard(call->mutex);
      call->released = released;
      call->err = std::move(err);
      call->done = true;
    }
    call->changed.notify_all();
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();  // no thread to spare: released here, within the same deadlines
  }
  std::unique_lock<std::mutex> lock(call->mutex);
  call->changed.wait_for(lock, kReleaseWait, [&call] { return call->done || call->abandoned; });
  if (call->done && call->released) return kReleasedText;
  const std::string why = call->done ? (call->err.empty() ? "服务未接受" : call->err)
                          : call->abandoned ? "停止时不再等服务应答"
                                            : "服务在时限内没有应答";
  return "⚠️ 会话释放未能通知服务（" + why + "）：服务端将在会话超时后自行结束它";
}

MountSession::MountSession() : impl(std::make_unique<Impl>()) {}

MountSession::~MountSession() {
  Impl& s = *impl;
  s.heartbeatLoop.Stop();
  if (s.fs) s.fs->RequestStop();
  s.StopHeartbeat();
  // The file system lets go of the backing folder first, so that a new one can be removed.
  s.fs.reset();
  // A session prepared but never run (or stopped before it ran) still holds its service session,
  // and the new backing folder it made holds nothing.
  s.ReleaseService();
  s.backing.RemoveMade();
}

void MountSession::SetNotify(MountNotifyFn notify) { impl->notify = std::move(notify); }

void MountSession::SetDriveGone(std::function<void()> gone) { impl->driveGone = std::move(gone); }

bool MountSession::Prepare(const MountSessionConfig& config, std::vector<VaultInfo>* vaults,
                           std::string& err) {
  return impl->Prepare(config, vaults, err);
}

int MountSession::Run() { return impl->Run(); }

void MountSession::RequestStop() {
  // Looked at before the drive is stopped: the drive this stops ends at once, and is no reason
  // to give up the release.
  ReleaseCall& release = *impl->release;
  bool gone = false;
  {
    std::lock_guard<std::mutex> guard(release.mutex);
    gone = release.driveGone;
    release.abandoned = gone;
  }
  EndDrive();
  if (gone) release.changed.notify_all();
}

void MountSession::EndDrive() {
  impl->stopRequested.exchange(true);
  if (impl->fs) impl->fs->RequestStop();
}

std::optional<OpenFileCount> MountSession::OpenFiles() const {
  if (!impl->fs) return std::nullopt;
  return impl->fs->OpenFiles();
}

bool MountSession::RequestGracefulStop() {
  if (!impl->prepared.load() || impl->stopRequested.load()) return false;
  return sys::DetachVolume(impl->target);
}

bool MountSession::Prepared() const { return impl->prepared; }

bool MountSession::GraceExpired() const { return impl->graceExpired; }

std::u16string MountSession::ActualMountPoint() const { return impl->actualMountPoint; }

std::string MountSession::VaultId() const {
  const std::string& answered = impl->acq.mountResult.vaultId;
  return answered.empty() ? impl->config.vaultId : answered;
}

}  // namespace tsn
