// The update applier behind the console program's "--apply-update" switch: checks the package
// the tray program downloaded, waits for the tray program to end, replaces the installed files
// with backups and roll-back, and starts the tray program again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tsn {

extern const char16_t kApplyUpdateSwitch[];  // "--apply-update"

// Exit codes of the switch.
enum ApplyUpdateExit : int {
  kApplyOk = 0,              // applied (a failed restart of the tray program is only reported)
  kApplyMissingArgs = 1,     // fewer than five values after the switch
  kApplyBadPackage = 2,      // package unreadable or its SHA-256 differs
  kApplyWaitTimedOut = 3,    // the tray program did not end within the wait
  kApplyBadArchive = 4,      // the package is not an acceptable archive
  kApplyBackupFailed = 5,    // an installed file could not be moved aside; backups restored
  kApplyExtractFailed = 6,   // unpacking failed; rolled back
  kApplyRelaunchMissing = 7, // the program to start again is missing or a folder; rolled back
};

struct ApplyUpdateRequest {
  std::u16string zip;          // the package
  std::u16string targetDir;    // the installation folder
  uint32_t waitPid = 0;        // the tray program's process, 0 = do not wait
  std::u16string relaunchExe;  // the tray program, started again on success
  std::string sha256;          // expected digest of the package, hexadecimal (UTF-8)
};

struct ApplyUpdateOptions {
  // Receives each printed line (UTF-8, with its line break); empty prints to standard output.
  std::function<void(const std::string&)> print;
  // The wait for the tray program: this many waits of this many milliseconds.
  int waitTries = 240;
  uint32_t waitSliceMs = 250;
};

// The values of a command line whose first argument (after the program name) is the switch:
// argv[2] to argv[6]; further arguments are ignored. Nothing when fewer than seven in all.
std::optional<ApplyUpdateRequest> ParseApplyUpdateArgs(const std::vector<std::u16string>& argv);

// The console program's handling of the switch, given the whole command line (program name
// first, the switch second): with values missing prints the one-line usage message and returns
// 1, otherwise runs the applier and returns its exit code.
int ApplyUpdateCommand(const std::vector<std::u16string>& argv,
                       const ApplyUpdateOptions& options = {});

int RunApplyUpdate(const std::u16string& zip, const std::u16string& targetDir, uint32_t waitPid,
                   const std::u16string& relaunchExe, const std::string& sha256Hex);
int RunApplyUpdate(const ApplyUpdateRequest& request, const ApplyUpdateOptions& options);

}  // namespace tsn
