/*
 * Prepares and starts the update applier. The console program, and the WinFsp library where
 * present, are copied from the installation folder into the package's folder. A detached,
 * windowless start of that copy is then built with the "--apply-update" arguments, so the running
 * applier is not a file in the folder it replaces. StageUpdateHandOver fills a ProcessStart that
 * StartStagedHandOver later starts, and StartUpdateHandOver does both in that order.
 */
#include "cli/UpdateHandOver.h"

#include <filesystem>
#include <system_error>

#include "cli/FsPath.h"
#include "cli/UpdateApply.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace tsn {
namespace {

constexpr char16_t kCliName[] = u"tessarine-cli";
// The console program loads the WinFsp library when it starts (Windows); where there is none
// the copy simply fails, which is not looked at.
constexpr char16_t kFspLibraryName[] = u"winfsp-x64.dll";

// Succeeds only when copy_file reports a copy and no error; an existing target is overwritten.
bool CopyReplacing(const std::u16string& from, const std::u16string& to) {
  std::error_code ec;
  return std::filesystem::copy_file(ToFsPath(from), ToFsPath(to),
                                    std::filesystem::copy_options::overwrite_existing, ec) &&
         !ec;
}

}  // namespace

std::vector<std::u16string> ApplyUpdateCommandLine(const std::u16string& stagedCli,
                                                   const std::u16string& package,
                                                   const std::u16string& installDir,
                                                   uint32_t trayPid,
                                                   const std::u16string& trayExe,
                                                   const std::string& sha256) {
  // The pid's decimal digits are ASCII, so each char widens to the same UTF-16 unit.
  const std::string pid = std::to_string(trayPid);
  // Element 0 is the program and the switch comes next, matching ParseApplyUpdateArgs, which reads
  // the five values from argv[2] to argv[6].
  return {stagedCli, kApplyUpdateSwitch, package, installDir,
          std::u16string(pid.begin(), pid.end()), trayExe, ToUtf16(sha256)};
}

HandOverResult StageUpdateHandOver(const std::u16string& trayExe, const std::u16string& package,
                                   uint32_t trayPid, const std::string& sha256,
                                   sys::ProcessStart& applier) {
  const std::u16string installDir = sys::ParentPath(trayExe);
  const std::u16string staging = sys::ParentPath(package);
  // A path with no parent folder leaves nothing to copy from or into.
  if (installDir.empty() || staging.empty()) return HandOverResult::kNoFolder;

  const std::u16string cliName = std::u16string(kCliName) + sys::kExecutableSuffix;
  const std::u16string stagedCli = sys::JoinPath(staging, cliName);
  // Without the copied console program there is nothing to run, whereas a failed library copy is
  // ignored.
  if (!CopyReplacing(sys::JoinPath(installDir, cliName), stagedCli)) {
    return HandOverResult::kStagingFailed;
  }
  (void)CopyReplacing(sys::JoinPath(installDir, kFspLibraryName),
                      sys::JoinPath(staging, kFspLibraryName));

  std::vector<std::u16string> line =
      ApplyUpdateCommandLine(stagedCli, package, installDir, trayPid, trayExe, sha256);
  // Reset first, so no field from an earlier use of the caller's object survives.
  applier = sys::ProcessStart{};
  applier.program = stagedCli;
  // The program path goes in program, so the arguments start at the switch.
  applier.args.assign(line.begin() + 1, line.end());
  applier.workingFolder = staging;
  applier.kind = sys::DetachKind::kNoWindow;
  return HandOverResult::kStaged;
}

HandOverResult StartStagedHandOver(const sys::ProcessStart& applier, uint32_t& winErr) {
  // Cleared first, so a success never leaves an earlier error number behind.
  winErr = 0;
  return sys::StartDetached(applier, &winErr) ? HandOverResult::kStarted
                                              : HandOverResult::kStartFailed;
}

HandOverResult StartUpdateHandOver(const std::u16string& trayExe, const std::u16string& package,
                                   uint32_t trayPid, const std::string& sha256,
                                   uint32_t& winErr) {
  winErr = 0;
  sys::ProcessStart applier;
  const HandOverResult staged = StageUpdateHandOver(trayExe, package, trayPid, sha256, applier);
  // Staging failures are returned as they are, and nothing is started.
  if (staged != HandOverResult::kStaged) return staged;
  return StartStagedHandOver(applier, winErr);
}

}  // namespace tsn
