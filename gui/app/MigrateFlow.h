// The tray program's legacy-format migration, the parts that need no window: when the command
// may open its dialogs, which backing folder a vault's row proposes, and the job on the task
// queue's worker that obtains the key, migrates the folder, feeds the progress dialog and
// reports its summary.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "gui/app/ProgressThrottle.h"
#include "gui/app/TaskQueue.h"
#include "gui/dialogs/MigrateRecords.h"
#include "gui/windows/MainHost.h"
#include "service/KeyAcquisition.h"

namespace tsn {

inline constexpr char16_t kMigrateTitle[] = u"迁移旧格式";  // balloons and the queue's label
inline constexpr char16_t kMigrateMountedText[] = u"请先卸载保险库再执行迁移";
inline constexpr char16_t kMigrateNoVaultsText[] = u"当前无保险库";
inline constexpr char16_t kMigrateBusyText[] = u"迁移中…";

// What the migration command does in the current state.
enum class MigrateGate {
  kNothing,   // logged out, busy or the wizard open: nothing at all
  kMounted,   // a vault is mounted: the refusal balloon
  kNoVaults,  // no vault listed: the refusal balloon
  kOpen,      // the setup dialog
};
MigrateGate MigrateGateFor(const UiStateSnapshot& s, bool wizardOpen);

// Checked again when the progress dialog asks for the job, since other commands ran while the
// setup dialog was open: empty when the job may start, else the text the dialog ends with
// (nothing is posted and the controller stays as it is). `mountSessionLive`: a mount session is
// prepared, active, or its thread still running.
std::u16string MigrateStartRefusal(const UiStateSnapshot& s, bool mountSessionLive);
inline constexpr char16_t kMigrateBusyRefusal[] = u"另一项操作正在进行，请稍后再迁移";

// The backing folder proposed for a vault: its stored folder, else the folder named by the
// vault's identifier under "vaults" in the application-data folder; empty when neither can be
// named (no application-data folder, or an identifier unfit for a path).
std::u16string MigrateBackingDir(const std::u16string& stored, const std::u16string& appData,
                                 const std::string& vaultId);

// The progress dialog's caption for a vault.
std::u16string MigrateDialogTitle(const std::u16string& vaultName);

struct MigrateJobInput {
  std::string apiBase;
  UiVaultRow row;
  std::u16string backingDir;
  std::shared_ptr<std::atomic<bool>> cancel;  // set by the progress dialog
};

// Delivers one record to the progress dialog; false when it could not (the record is then
// freed with the pointer).
using MigratePoster = std::function<bool(std::unique_ptr<MigrateProgMsg>)>;

inline constexpr uint64_t kMigrateProgressIntervalMs = 50;

// The migration job: the result (kind 9) for the status line, and exactly one final record for
// the dialog on every path, also when something in the job throws (the exception then goes on
// to the queue). `promptKek` asks for the security password of a zero-knowledge vault.
TaskQueue::TaskResult RunMigrateJob(const MigrateJobInput& in, const PromptKekFn& promptKek,
                                    const MigratePoster& post, const TickFn& tick = SteadyTickMs);

}  // namespace tsn
