/*
 * The migration gates and the migration job, with no windows. RunMigrateJob checks the folder,
 * acquires the master key and runs MigrateVaultDir with a throttled progress callback that also
 * polls the cancel flag. It then releases the key session and sends one closing record.
 * FinalRecord guarantees that record: each return calls Send, and its destructor posts a fallback
 * if an exception leaves the job.
 */
#include "gui/app/MigrateFlow.h"

#include <optional>
#include <string_view>
#include <utility>

#include "cli/KeyBytes.h"
#include "core/migrate/VaultMigrator.h"
#include "gui/app/ControllerGates.h"
#include "gui/app/MountFlow.h"
#include "platform/EntryKind.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "service/VaultId.h"

namespace tsn {
namespace {

constexpr char16_t kFailedPrefix[] = u"迁移失败：";
constexpr char16_t kThrewText[] = u"迁移失败：任务内部异常";

// Widening byte by byte is exact because std::to_string yields only ASCII digits and a minus sign.
std::u16string Num(int value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Posts the run's one final record: the record given, or, when the job ends without one
// (something threw), a record that lets the dialog close.
class FinalRecord {
 public:
  explicit FinalRecord(const MigratePoster& post) : post_(post) {}
  FinalRecord(const FinalRecord&) = delete;
  FinalRecord& operator=(const FinalRecord&) = delete;
  // This runs on every exit, including unwinding from an exception. The catch keeps an allocation
  // failure from escaping the destructor, which would end the program.
  ~FinalRecord() {
    if (sent_) return;
    try {
      MigrateProgMsg record;
      record.phase = 0;
      record.summary = kThrewText;
      Send(std::move(record));
    } catch (...) {
      // Out of memory for the record itself: nothing is left to tell the dialog with.
    }
  }

  void Send(MigrateProgMsg record) {
    // sent_ is set before posting, so a poster that refuses or throws never leads the destructor
    // to send a second record. A refused record is not retried.
    sent_ = true;
    record.finished = true;
    (void)post_(std::make_unique<MigrateProgMsg>(std::move(record)));
  }

 private:
  const MigratePoster& post_;
  bool sent_ = false;
};

// A final record with every counter 0 and `summary`.
MigrateProgMsg Empty(std::u16string summary) {
  MigrateProgMsg record;
  record.phase = 0;
  record.summary = std::move(summary);
  return record;
}

// The cancelled text wins regardless of failures. Example: 3 migrated, 1 failed and 10 scanned,
// not cancelled, gives the third text.
std::u16string SummaryText(const MigrateSummary& s) {
  if (s.cancelled) {
    return u"已取消：迁移 " + Num(s.migrated) + u" / 候选 " + Num(s.candidates) +
           u"（剩余文件保持 v1，可再次迁移）";
  }
  if (s.failed == 0) {
    return u"迁移完成：" + Num(s.migrated) + u" 个文件已升级为 v2（共扫描 " + Num(s.scanned) +
           u" 个文件）";
  }
  return u"迁移完成：成功 " + Num(s.migrated) + u"，失败 " + Num(s.failed) + u"（共扫描 " +
         Num(s.scanned) + u" 个文件）";
}

// Why the folder cannot be migrated at all; nothing when it is a folder.
std::optional<std::u16string> FolderProblem(const std::u16string& dir) {
  // Links are followed, so a link to a folder counts as a folder. Any other kind except missing,
  // such as a file, gets the not-a-folder text.
  switch (sys::QueryEntryKind(dir, /*followLinks=*/true)) {
    case sys::EntryKind::kFolder: return std::nullopt;
    case sys::EntryKind::kMissing: return std::u16string(kFailedPrefix) + u"后备目录不存在";
    default: return std::u16string(kFailedPrefix) + u"后备目录不是文件夹";
  }
}

// Only counters and file texts are copied; the closing fields are set solely by the final record
// sent through FinalRecord.
MigrateProgMsg CopyProgress(const MigrateProgress& p) {
  MigrateProgMsg record;
  record.phase = p.phase;
  record.scanned = p.scanned;
  record.total = p.total;
  record.done = p.done;
  record.migrated = p.migrated;
  record.failed = p.failed;
  record.currentFile = p.currentFile;
  record.lastStatus = p.lastStatus;
  record.lastError = p.lastError;
  return record;
}

}  // namespace

// Logged out, busy or wizard open is tested before mounted, so a mounted vault while busy gives
// kNothing, not the balloon.
MigrateGate MigrateGateFor(const UiStateSnapshot& s, bool wizardOpen) {
  if (!s.loggedIn || IsBusy(s) || wizardOpen) return MigrateGate::kNothing;
  if (s.mounted) return MigrateGate::kMounted;
  if (s.vaults.empty()) return MigrateGate::kNoVaults;
  return MigrateGate::kOpen;
}

// A live mount session reports the mounted text even while busy; an empty string is the go-ahead.
std::u16string MigrateStartRefusal(const UiStateSnapshot& s, bool mountSessionLive) {
  if (s.mounted || mountSessionLive) return kMigrateMountedText;
  if (IsBusy(s)) return kMigrateBusyRefusal;
  return {};
}

// A stored folder is returned even for an identifier unfit for a path; only the default folder is
// guarded by IsPathSafeVaultId.
std::u16string MigrateBackingDir(const std::u16string& stored, const std::u16string& appData,
                                 const std::string& vaultId) {
  if (!stored.empty()) return stored;
  if (!IsPathSafeVaultId(vaultId)) return {};
  return DefaultBackingDir(appData, vaultId);
}

std::u16string MigrateDialogTitle(const std::u16string& vaultName) {
  return u"迁移旧格式 - " + vaultName;
}

TaskQueue::TaskResult RunMigrateJob(const MigrateJobInput& in, const PromptKekFn& promptKek,
                                    const MigratePoster& post, const TickFn& tick) {
  TaskQueue::TaskResult result;
  result.kind = TaskQueue::kKindMigrated;
  result.vaultId = in.row.id;
  FinalRecord final(post);
  const std::u16string vaultPrefix = u"保险库「" + in.row.name + u"」";

  // A folder that is not there has nothing to migrate, and a mistyped path must not pass for a
  // finished migration: checked before any key is asked for.
  if (const std::optional<std::u16string> problem = FolderProblem(in.backingDir)) {
    final.Send(Empty(*problem));
    result.message = vaultPrefix + *problem;
    return result;
  }

  KeyAcquisition acquisition;
  std::string err;
  const LogFn dropLines = [](const std::string&) {};
  // The acquisition's progress lines are discarded; a failure reason comes back through err.
  if (!AcquireMasterKey(in.apiBase, in.row.id, /*devOffline=*/false, promptKek, dropLines,
                        acquisition, nullptr, err)) {
    const std::u16string reason = ToUtf16(err);
    final.Send(Empty(u"取钥失败：" + reason));
    result.message = u"迁移失败（取钥）：" + reason;
    return result;
  }

  ProgressThrottle throttle(kMigrateProgressIntervalMs);
  // At most one record is posted per interval measured by tick. The return value tells the
  // migrator whether to go on: it is false once the shared cancel flag is set, and a null cancel
  // pointer never cancels.
  const MigrateProgressFn progress = [&](const MigrateProgress& p) {
    if (throttle.Due(tick())) (void)post(std::make_unique<MigrateProgMsg>(CopyProgress(p)));
    return !(in.cancel && in.cancel->load());
  };
  MigrateSummary summary;
  try {
    summary = MigrateVaultDir(in.backingDir, KeyBytes(acquisition.key), progress);
  } catch (...) {
    if (acquisition.api) {
      acquisition.api->Unmount(acquisition.mountResult.vaultId, acquisition.mountResult.sessionId);
    }
    throw;
  }
  if (acquisition.api) {
    acquisition.api->Unmount(acquisition.mountResult.vaultId, acquisition.mountResult.sessionId);
  }

  if (!summary.error.empty()) {  // refused before the scan: the folder is in use
    const std::u16string text = kFailedPrefix + ToUtf16(summary.error);
    final.Send(Empty(text));
    result.message = vaultPrefix + text;
    return result;
  }
  const std::u16string text = SummaryText(summary);
  MigrateProgMsg record;
  // The done count is migrated plus failed: 8 migrated and 2 failed of 12 candidates shows 10 of
  // 12.
  record.phase = 2;
  record.scanned = summary.scanned;
  record.total = summary.candidates;
  record.done = summary.migrated + summary.failed;
  record.migrated = summary.migrated;
  record.failed = summary.failed;
  record.cancelled = summary.cancelled;
  record.summary = text;
  final.Send(std::move(record));
  // A cancelled run is not ok even with no failures.
  result.ok = summary.failed == 0 && !summary.cancelled;
  result.message = vaultPrefix + text;
  return result;
}

}  // namespace tsn
