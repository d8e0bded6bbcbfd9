/*
 * Window-free mount rules. RunMountJob runs on the worker: it prepares a session and stores it in
 * the pending slot of MountSlots, and it frees every discarded session outside the slots' mutex.
 * ApplyMountEvent maps events 0 to 8 onto the snapshot and a balloon. ShowFailure,
 * UnlessFailureHeld and EndFailureHold keep one failure on the status line until the mount
 * thread's end is handled.
 */
#include "gui/app/MountFlow.h"

#include <utility>

#include "gui/app/TrayTexts.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr char16_t kMountFailed[] = u"挂载失败：";
constexpr char16_t kDriveLost[] =
    u"⛔ 驱动器已丢失：WinFsp 结束了这个盘（其服务或驱动被停止），仍打开的文件已写回";
constexpr char16_t kNoAppData[] = u"找不到用户数据目录，无法确定后备目录";

// The release of a session whose mount request is still out asks the service for about 3 s.
sys::HttpTimeouts AskedReleaseTimeouts() {
  sys::HttpTimeouts limits;
  limits.resolveMs = limits.connectMs = limits.sendMs = 2000;
  limits.receiveMs = limits.totalMs = 3000;
  return limits;
}

// Counts a mount job as preparing for its lifetime.
class PreparingMark {
 public:
  // The count changes under the slots' mutex in both constructor and destructor, so it also drops
  // when the job leaves by exception.
  explicit PreparingMark(MountSlots& slots) : slots_(slots) {
    std::lock_guard<std::mutex> lock(slots_.mutex);
    ++slots_.preparing;
  }
  ~PreparingMark() {
    std::lock_guard<std::mutex> lock(slots_.mutex);
    --slots_.preparing;
  }
  PreparingMark(const PreparingMark&) = delete;
  PreparingMark& operator=(const PreparingMark&) = delete;

 private:
  MountSlots& slots_;
};

std::u16string Titled(const char16_t* topic) {
  return std::u16string(kTrayProductName) + topic;
}

}  // namespace

// Example: 'D' with drivesInUse 0b1000 (bit 3 set) gives empty, and with 0 gives "D:". A zero or
// other non-letter character also gives empty.
std::u16string RequestedMountPoint(char16_t preferredDrive, uint32_t drivesInUse) {
  if (preferredDrive < u'A' || preferredDrive > u'Z') return {};
  if ((drivesInUse >> (preferredDrive - u'A')) & 1u) return {};
  return std::u16string(1, preferredDrive) + u":";
}

std::u16string DefaultBackingDir(const std::u16string& appDataDir, const std::string& vaultId) {
  if (appDataDir.empty()) return {};
  return sys::JoinPath(sys::JoinPath(appDataDir, u"vaults"), ToUtf16(vaultId));
}

TaskQueue::TaskResult RunMountJob(const MountJobInput& in, MountSlots& slots,
                                  MountNotifyFn notify, PromptKekFn promptKek) {
  TaskQueue::TaskResult result;
  result.kind = TaskQueue::kKindMountPrepared;
  result.vaultId = in.vaultId;
  result.vaultName = in.vaultName;

  MountSessionConfig config;
  config.apiBase = in.apiBase;
  config.vaultId = in.vaultId;
  config.backingDir =
      in.preferredDir.empty() ? DefaultBackingDir(AppDataDir(), in.vaultId) : in.preferredDir;
  config.mountPoint = in.mountPoint;
  config.promptKek = std::move(promptKek);
  // Called once the mount request is out. It copies the api into a shared client with the short
  // timeouts and publishes an unmount closure under the mutex, so the asked session can be
  // released while Prepare has not returned. It holds slots by reference.
  config.mountAsked = [&slots](const TessarineApi& api, const std::string& vaultId,
                               const std::string& sessionId) {
    auto client = std::make_shared<TessarineApi>(api);
    client->timeouts = AskedReleaseTimeouts();
    std::lock_guard<std::mutex> lock(slots.mutex);
    slots.releaseAsked = [client, vaultId, sessionId] {
      return client->Unmount(vaultId, sessionId);
    };
  };
  if (config.backingDir.empty()) {
    // A relative folder would land wherever the program happens to run.
    result.message = std::u16string(kMountFailed) + kNoAppData;
    return result;
  }

  // Counted until the session this job does not keep is gone: declared before it, so that it
  // ends after it.
  const PreparingMark mark(slots);
  slots.Take(slots.pending).reset();  // an older pending session goes, outside the lock
  auto session = std::make_unique<MountSession>();
  session->SetNotify(std::move(notify));
  std::string err;
  const bool prepared = session->Prepare(config, nullptr, err);
  {
    // Answered: the session, if any, is released by whoever frees it.
    std::lock_guard<std::mutex> lock(slots.mutex);
    slots.releaseAsked = nullptr;
  }
  if (!prepared) {
    result.message = std::u16string(kMountFailed) + ToUtf16(err);
    return result;  // the failed session goes here, on the worker
  }
  result.ok = true;
  // Declared after the mark, so a discarded session is destroyed before the preparing count drops.
  std::unique_ptr<MountSession> unwanted;
  {
    std::lock_guard<std::mutex> lock(slots.mutex);
    // The choice between keeping the session and discarding it is made under the same lock that
    // closing takes, and a pending session from another job is swapped out rather than dropped.
    if (slots.closed) {
      unwanted = std::move(session);  // the controller is gone: nobody would promote it
    } else {
      unwanted = std::move(slots.pending);  // none, unless another job ran meanwhile
      slots.pending = std::move(session);
    }
  }
  return result;  // `unwanted` goes here, outside the lock
}

// Event 1 mounts, 2 enters grace, 3 only moves the countdown, 4 leaves grace and 8 clears every
// mount field. Events 0, 5, 6 and 7 change nothing and only give balloons.
std::optional<BalloonText> ApplyMountEvent(UiStateSnapshot& s, int event,
                                           const std::string& text, int64_t number,
                                           const std::function<std::u16string()>& mountPointNow) {
  const std::u16string wide = ToUtf16(text);
  switch (event) {
    case 0:
      return BalloonText{kTrayProductName, wide};
    case 1:
      s.mounted = true;
      // With no callback the mount point is blank, and the balloon ends at the arrow.
      s.mountPoint = mountPointNow ? mountPointNow() : std::u16string();
      return BalloonText{Titled(u" 已挂载"), s.mountedVaultName + u" → " + s.mountPoint};
    case 2:
      s.offlineGrace = true;
      s.graceSecondsLeft = number;
      return BalloonText{Titled(u" 离线宽限"), u"服务器不可达（" + wide + u"），宽限 " +
                                                  GraceRemainText(number) +
                                                  u" 内联网自动恢复，到期将自动卸载"};
    case 3:
      s.graceSecondsLeft = number;
      return std::nullopt;
    case 4:
      s.offlineGrace = false;
      return BalloonText{kTrayProductName, u"✅ 连接已恢复，离线宽限解除"};
    case 5:
      return BalloonText{kTrayProductName, u"⛔ 离线宽限已到期，正在自动卸载（请立即保存工作）…"};
    case 6:
      return BalloonText{Titled(u" 心跳冲突"), wide + u"（会话已被接管/过期，请尽快保存工作）"};
    case 7:
      return BalloonText{Titled(u" 心跳失败"), wide};
    case 8:
      s.mounted = false;
      s.offlineGrace = false;
      s.mountPoint.clear();
      s.mountedVaultName.clear();
      s.mountedVaultId.clear();
      // Text is tested first, so a kUnmountedDriveLost result that carries text reads as a failed
      // mount. Other nonzero results read as an abnormal end, and zero as a plain unmount.
      if (number != 0 && !wide.empty()) {
        // The drive never appeared: a failed mount, told as such with its reason.
        s.statusText = kMountFailed + wide;
        s.statusFailed = true;
        return BalloonText{kTrayProductName, s.statusText};
      }
      if (number == kUnmountedDriveLost) {
        s.statusText = kDriveLost;
        s.statusFailed = true;
        return BalloonText{kTrayProductName, s.statusText};
      }
      return BalloonText{kTrayProductName, number != 0 ? u"已卸载（挂载异常结束）" : u"已卸载"};
    default:
      return std::nullopt;
  }
}

// An empty text clears the failed flag. A failure that is not mount-ending clears any held one, so
// the newest failure always decides.
void ShowFailure(ControllerState& c, const std::u16string& text, bool mountEnding) {
  c.snapshot.statusText = text;
  c.snapshot.statusFailed = !text.empty();
  c.heldFailure = mountEnding ? text : std::u16string();
}

// While a failure is held, the status line is put back to it and the balloon is dropped, undoing
// whatever the event wrote there.
std::optional<BalloonText> UnlessFailureHeld(ControllerState& c,
                                             std::optional<BalloonText> balloon) {
  if (c.heldFailure.empty()) return balloon;
  c.snapshot.statusText = c.heldFailure;
  c.snapshot.statusFailed = true;
  return std::nullopt;
}

void EndFailureHold(ControllerState& c) { c.heldFailure.clear(); }

// A negative row explores the mounted drive, if there is one. A row past the list gives Nothing
// with no debug line. A listed row explores only if it is the mounted vault; otherwise it asks to
// mount.
OpenDriveStep OpenDriveFor(const UiStateSnapshot& s, int row) {
  OpenDriveStep step;
  if (row < 0) {
    if (s.mounted && !s.mountPoint.empty()) {
      step.kind = OpenDriveStep::Kind::Explore;
      step.drive = s.mountPoint;
    }
    return step;
  }
  if (static_cast<size_t>(row) >= s.vaults.size()) return step;
  step.rowLine = true;
  if (s.mounted && s.vaults[static_cast<size_t>(row)].id == s.mountedVaultId) {
    step.kind = OpenDriveStep::Kind::Explore;
    step.drive = s.mountPoint;
  } else {
    step.kind = OpenDriveStep::Kind::AskToMount;
  }
  return step;
}

}  // namespace tsn
