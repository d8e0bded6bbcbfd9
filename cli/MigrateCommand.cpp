// migrate: the legacy (version 1) files of a backing folder rewritten in place as version 2,
// under the vault's master key from the service, the offline cache or the development key.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsolePassword.h"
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
// the run is never cancelled.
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

  KeyAcquisition acquisition;
  std::string err;
  if (!AcquireMasterKey(context.serviceBase, args.vaultId, args.Has(u"--offline"), ConsolePromptKek,
                        PrintStatusLine, acquisition, nullptr, err)) {
    PrintError("%s\n", err.c_str());
    return 1;
  }
  // Releases the service session the key came with (best effort); the summary's suffix.
  const auto release = [&acquisition]() -> std::string {
    if (!acquisition.api) return {};
    acquisition.api->Unmount(acquisition.mountResult.vaultId, acquisition.mountResult.sessionId);
    return "（会话已释放）";
  };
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
  const MigrateSummary summary =
      MigrateVaultDir(dir, KeyBytes(acquisition.key), PrintProgress);

  const std::string suffix = release();
  if (!summary.error.empty()) {  // refused before the scan: the folder is in use
    PrintError("迁移失败: %s%s\n", summary.error.c_str(), suffix.c_str());
    return 1;
  }
  sys::PrintOut("迁移完成：%d 个文件已升级为 v2，%d 个失败%s\n", summary.migrated, summary.failed,
                suffix.c_str());
  return summary.failed > 0 ? 1 : 0;
}

}  // namespace tsn
