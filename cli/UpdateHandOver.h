// The tray program's side of the update hand-over: a copy of the console program is staged
// beside the downloaded package and started with "--apply-update", after which the tray program
// quits so that its files can be replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace tsn {

// The applier's command line, program first: the staged console program, the switch, the
// package, the installation folder (without a trailing separator), the tray program's process
// id in decimal, the tray program's own path and the expected SHA-256 of the package.
std::vector<std::u16string> ApplyUpdateCommandLine(const std::u16string& stagedCli,
                                                   const std::u16string& package,
                                                   const std::u16string& installDir,
                                                   uint32_t trayPid,
                                                   const std::u16string& trayExe,
                                                   const std::string& sha256);

enum class HandOverResult {
  kStarted,        // the applier runs; the tray program quits now
  kStaged,         // the applier is staged and ready to start (StageUpdateHandOver only)
  kNoFolder,       // the program path or the package path names no folder
  kStagingFailed,  // the console program could not be copied beside the package
  kStartFailed,    // the applier could not be started (`winErr` says why)
};

// Copies the console program (and the WinFsp library it loads) from the tray program's folder
// into the package's staging folder, replacing older copies; kStaged with `applier` set to start
// the copy detached and without a window in the staging folder.
HandOverResult StageUpdateHandOver(const std::u16string& trayExe, const std::u16string& package,
                                   uint32_t trayPid, const std::string& sha256,
                                   sys::ProcessStart& applier);
// Starts a staged applier: kStarted, or kStartFailed with `winErr`.
HandOverResult StartStagedHandOver(const sys::ProcessStart& applier, uint32_t& winErr);
// StageUpdateHandOver, then StartStagedHandOver.
HandOverResult StartUpdateHandOver(const std::u16string& trayExe, const std::u16string& package,
                                   uint32_t trayPid, const std::string& sha256,
                                   uint32_t& winErr);

}  // namespace tsn
