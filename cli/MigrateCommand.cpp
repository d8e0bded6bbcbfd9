// migrate: the legacy (version 1) files of a backing folder rewritten in place as version 2,
// under the vault's master key from the service, the offline cache or the development key.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
#include "cli/ConsoleStop.h"
#include "cli/KeyBytes.h"
#include "core/migrate/VaultMigrator.h"
#include "platform/ConsoleOutput.h"
#include "platform/EntryKind.h"
#include "service/BackingKeyCheck.h"
#include "service/DisplayText.h"
#include "service/KeyAcquisition.h"

namespace tsn {
namespace {

void PrintStatusLine(const std::string& line) {
  sys::PrintOut("%s\n", line.c_str());
  std::fflush(stdout);
}

// One line per candidate once it is done, its path shown with control characters as escapes;
// never cancels the run by itself.
bool PrintProgress(const MigrateProgress& progress) {
  if (progress.phase != 2) return true;
  if (progress.lastStatus == 1) {
    sys::PrintOut("  已迁移: %s\n", VisibleText(ToUtf8(progress.currentFile)).c_str());
  } else if (progress.lastStatus == 2) {
    sys::PrintOut("  失败: %s — %s\n", VisibleText(ToUtf8(progress.currentFile)).c_str(),
                  VisibleText(progress.lastError).c_str());
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int MigrateCommand(const CliContext& context) {
  const CommandArgs& args = context.parsed;
  const std::u16string& dir = args.words[0];
  if (!CheckPathArgument(dir)) return 1;
  // Checked before any key is asked for: a folder that is not there has nothing to migrate,
  // and a mistyped path must not pass for a finished migration.
  const sys::EntryKind kind = sys::QueryEntryKind(dir, /*followLinks=*/true);
  if (kind != sys::EntryKind::kFolder) {
    PrintError("迁移失败: %s: %s\n",
                  kind == sys::EntryKind::kMissing ? "后备目录不存在" : "后备目录不是文件夹",
                  ToUtf8(dir).c_str());
    return 1;
  }

  // As a mount refuses it: a folder of ordinary files is no vault. A version-1 vault keeps its
  // names plain, so that its files' headers are what tells it apart.
  if (HoldsNoVaultEntries(dir) && !HoldsVaultFiles(dir)) {
    PrintError("迁移失败: 后备目录里没有保险库的文件，只有不属于保险库的普通文件，已拒绝: %s\n",
               ToUtf8(dir).c_str());
    return 1;
  }

  ConsoleStop& stop = *context.stop;
  KeyAcquisition acquisition;
  acquisition.mountAsked = stop.MountAsked();
  acquisition.keepGoing = stop.KeepGoing();
  std::string err;
  if (!AcquireMasterKey(context.serviceBase, args.vaultId, args.Has(u"--offline"), ConsolePromptKek,
                        PrintStatusLine, acquisition, nullptr, err)) {
    if (stop.Asked()) {  // whatever the request opened has been released
      PrintError("已停止：未迁移（收到退出信号）\n");
      return stop.ExitCode();
    }
    PrintError("%s\n", err.c_str());
    return 1;
  }
  // Releases the service session the key came with (best effort; after a stop within a few
  // seconds); the summary's suffix.
  const auto release = [&acquisition, &stop]() -> std::string {
    if (!acquisition.api) return {};
    const MountResult& session = acquisition.mountResult;
    if (stop.Asked()) {
      ReleaseAfterStop(*acquisition.api, session.vaultId, session.sessionId);
    } else {
      acquisition.api->Unmount(session.vaultId, session.sessionId);
    }
    return "（会话已释放）";
  };
  if (stop.Asked()) {
    const std::string suffix = release();
    PrintError("已停止：未迁移（收到退出信号）%s\n", suffix.c_str());
    return stop.ExitCode();
  }
  // As a mount does: files rewritten under another vault's key would be lost to this one.
  if (!KeyOpensFolderNames(dir, KeyBytes(acquisition.key))) {
    const std::string suffix = release();
    PrintError("迁移失败: %s%s\n", KeyMismatchText(ToUtf8(dir)).c_str(), suffix.c_str());
    return 1;
  }
  // Plain names (a version-1 vault) tell nothing of the key: its files' headers do.
  if (!KeyOpensVaultFiles(dir, KeyBytes(acquisition.key))) {
    const std::string suffix = release();
    PrintError("迁移失败: %s%s\n", VaultFilesKeyMismatchText(ToUtf8(dir)).c_str(),
               suffix.c_str());
    return 1;
  }
  sys::PrintOut("扫描 %s …\n", ToUtf8(dir).c_str());
  std::fflush(stdout);
  // A stop ends the run between two files: each file is whole, in v1 or in v2.
  const MigrateSummary summary =
      MigrateVaultDir(dir, KeyBytes(acquisition.key), [&stop](const MigrateProgress& progress) {
        return PrintProgress(progress) && !stop.Asked();
      });

  const std::string suffix = release();
  if (summary.cancelled) {
    PrintError("已停止：迁移在中途停止（收到退出信号），%d 个文件已升级为 v2，%d 个失败，其余仍为 v1"
               "（再次运行 migrate 继续）%s\n",
               summary.migrated, summary.failed, suffix.c_str());
    return stop.ExitCode();
  }
  if (!summary.error.empty()) {  // refused before the scan: the folder is in use
    PrintError("迁移失败: %s%s\n", summary.error.c_str(), suffix.c_str());
    return 1;
  }
  sys::PrintOut("迁移完成：%d 个文件已升级为 v2，%d 个失败%s\n", summary.migrated, summary.failed,
                suffix.c_str());
  return summary.failed > 0 ? 1 : 0;
}

}  // namespace tsn
