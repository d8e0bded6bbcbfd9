/*
 * Carries out one update from a parsed request. Applier::Run takes the package through a hash
 * check, the wait for the tray process, archive loading, restoring leftover backups, moving the
 * installed files aside, extraction and the relaunch check, and returns the exit code of the first
 * step that fails. The package bytes read once in ReadAndVerifyPackage stay in bytes_ until
 * LoadArchive moves them into archive_, so the bytes unpacked are the bytes hashed. Backups held
 * in backups_ are deleted only after extraction and the relaunch check succeed, and both of those
 * failures call RollBack. All output goes through Emit.
 */
#include "cli/UpdateApply.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>

#include "cli/FsPath.h"
#include "cli/UpdateBackups.h"
#include "cli/ZipExtract.h"
#include "cli/ZipPath.h"
#include "core/crypto/CryptoUtil.h"
#include "platform/ConsoleOutput.h"
#include "platform/File.h"
#include "platform/InstallFiles.h"
#include "platform/Process.h"

namespace tsn {
namespace {

constexpr char kMissingArgsLine[] =
    "参数不足：--apply-update <zip> <targetDir> <waitPid> <relaunchExe> <sha256>\n";
// Given to the relaunched program by PermissionsFor whatever bits it had before, so the restarted
// tray program is executable by everyone and writable only by its owner.
constexpr uint32_t kRelaunchPermissions = 0755;

// Returns nothing when the digest call fails or yields other than 32 bytes, so
// ReadAndVerifyPackage refuses the package instead of comparing a partial digest.
std::optional<std::string> Sha256Hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    return std::nullopt;
  }
  return HexEncode(digest, length);
}

// Only A to Z change, and every other byte is kept: "AB12ff" becomes "ab12ff". This lets an
// expected digest in upper case compare equal to the computed one.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// With a print callback nothing reaches standard output; without one, each line is flushed at once
// so the progress shows even if the process stops right after.
void Emit(const ApplyUpdateOptions& options, const std::string& line) {
  if (options.print) {
    options.print(line);
    return;
  }
  sys::WriteOut(line);
  std::fflush(stdout);
}

// Purely textual after normalisation: "d/./a" equals "d/a", but links and letter case are not
// resolved because the file system is never asked.
bool SamePath(const std::u16string& a, const std::u16string& b) {
  return ToFsPath(a).lexically_normal() == ToFsPath(b).lexically_normal();
}

class Applier {
 public:
  Applier(const ApplyUpdateRequest& request, const ApplyUpdateOptions& options)
      : req_(request), opt_(options) {}

  int Run() {
    Print("[apply] zip=" + ToUtf8(req_.zip) + "\n");
    Print("[apply] target=" + ToUtf8(req_.targetDir) + "\n");
    // The hash is checked before any waiting, so a bad package is refused at once; nothing on disk
    // is touched until the tray program has ended and the archive has loaded.
    if (!ReadAndVerifyPackage()) return kApplyBadPackage;
    if (!WaitForTrayProgram()) return kApplyWaitTimedOut;
    if (!LoadArchive()) return kApplyBadArchive;
    if (!RestoreLeftovers() || !BackUpInstalledFiles()) return kApplyBackupFailed;

    int count = 0;
    std::string err;
    ZipWriteOptions write;
    write.flush = true;  // on the disk before any backup is deleted
    write.permissions = [this](const std::u16string& full) { return PermissionsFor(full); };
    if (!ExtractZipToDir(archive_, req_.targetDir, write, count, err)) {
      Print("[apply] FAIL: 解压失败: " + err + " → 回滚\n");
      RollBack();
      return kApplyExtractFailed;
    }
    Print("[apply] 解压完成（" + std::to_string(count) + " 个文件）\n");

    // Checked after extraction because the program to start again may be one of the files just
    // written.
    const sys::EntryKind relaunch = sys::QueryEntryKind(req_.relaunchExe, true);
    if (relaunch == sys::EntryKind::kMissing || relaunch == sys::EntryKind::kFolder) {
      Print("[apply] FAIL: 新 GUI 不存在 " + ToUtf8(req_.relaunchExe) + " → 回滚\n");
      RollBack();
      return kApplyRelaunchMissing;
    }

    // Reached only with every file flushed and the relaunch target present. After this the old
    // files are gone, so no later failure rolls back. A package that cannot be removed is ignored.
    backups_.DeleteAll();
    (void)sys::RemoveFile(req_.zip);

    // A failed start is only reported; the update still counts as applied and kApplyOk is
    // returned.
    uint32_t winErr = 0;
    if (!sys::StartDetached({req_.relaunchExe, {}, u"", sys::DetachKind::kNewGroup}, &winErr)) {
      Print("[apply] 启动新 GUI 失败: " + std::to_string(winErr) + "（请手动启动）\n");
    }
    Print("[apply] OK\n");
    return kApplyOk;
  }

 private:
  void Print(const std::string& line) const { Emit(opt_, line); }

  // The package is read once: the bytes hashed here are the bytes unpacked later.
  bool ReadAndVerifyPackage() {
    std::string err;
    std::optional<std::string> actual;
    // A status other than kOk or kBadSize leaves actual empty, which is reported as an unreadable
    // package.
    readStatus_ = ReadZipFile(req_.zip, bytes_, err);
    if (readStatus_ == ZipReadStatus::kOk) {
      actual = Sha256Hex(bytes_);
    } else if (readStatus_ == ZipReadStatus::kBadSize) {
      // Empty or too large to unpack: hashed from the file, refused as an archive after the wait.
      actual = Sha256FileHex(req_.zip);
      readError_ = err;
    }
    if (!actual) {
      Print("[apply] FAIL: 无法读取升级包\n");
      return false;
    }
    // Only the expected value is lowered; the computed digest is compared exactly as returned.
    const std::string expected = AsciiLower(req_.sha256);
    if (expected != *actual) {
      Print("[apply] FAIL: SHA-256 不符（期望 " + expected + "，实际 " + *actual + "）\n");
      return false;
    }
    Print("[apply] SHA-256 校验通过\n");
    return true;
  }

  bool WaitForTrayProgram() {
    // A pid of 0, or a process that cannot be opened, skips the wait and is treated as already
    // ended.
    if (req_.waitPid != 0) {
      if (auto watch = sys::ProcessWatch::Open(req_.waitPid)) {
        bool ended = false;
        for (int i = 0; i < opt_.waitTries && !ended; ++i) {
          ended = watch->Wait(opt_.waitSliceMs) == sys::WaitResult::kExited;
        }
        if (!ended) {
          // Multiplied in 64 bits so the product cannot overflow. With the defaults, 240 × 250
          // gives 60000 ms.
          const uint64_t total = static_cast<uint64_t>(opt_.waitTries) * opt_.waitSliceMs;
          Print("[apply] FAIL: 等待 GUI 退出超时（" + std::to_string(total) + " ms）\n");
          return false;
        }
      }
    }
    Print("[apply] GUI 已退出\n");
    return true;
  }

  bool LoadArchive() {
    // Starts from readError_, so a package refused as kBadSize reports its read error here, after
    // the wait.
    std::string err = readError_;
    if (readStatus_ != ZipReadStatus::kOk || !archive_.Load(std::move(bytes_), err)) {
      Print("[apply] FAIL: " + err + "\n");
      return false;
    }
    return true;
  }

  // Backups left by an update that was cut short are put back first, so that the backup pass
  // below never replaces the only copy of an old file.
  bool RestoreLeftovers() {
    // Runs before the backup pass because MoveAside replaces an existing backup. A leftover not
    // put back first could be overwritten by the current file and lost.
    for (const auto& backup : FindLeftoverBackups(req_.targetDir)) {
      const uint32_t err = RestoreBackup(backup);
      if (err != 0) {
        Print("[apply] FAIL: 恢复遗留备份失败 " + ToUtf8(backup) + " err=" + std::to_string(err) +
              "\n");
        return false;
      }
      Print("[apply] 已恢复遗留备份 " + ToUtf8(backup) + "\n");
    }
    return true;
  }

  bool BackUpInstalledFiles() {
    for (const auto& installed : InstalledPaths()) {
      const sys::EntryKind kind = sys::QueryEntryKind(installed);
      // A missing path is a file the package adds, so there is nothing to keep.
      if (kind == sys::EntryKind::kMissing || kind == sys::EntryKind::kFolder) continue;
      const uint32_t err = backups_.MoveAside(installed);
      if (err != 0) {
        Print("[apply] FAIL: 备份失败 " + ToUtf8(installed) + " err=" + std::to_string(err) +
              "（文件被占用？）\n");
        // Files already moved aside are put back before failing, so the installation is left as it
        // was.
        backups_.RestoreAll();
        return false;
      }
    }
    Print("[apply] 已备份 " + std::to_string(backups_.Count()) + " 个文件\n");
    return true;
  }

  // Deletes what the extraction may have written, then puts the backups back.
  void RollBack() {
    // Removes every path the archive names, including files new to this update, before the backups
    // are moved back over their places.
    for (const auto& installed : InstalledPaths()) (void)sys::RemoveFile(installed);
    backups_.RestoreAll();
  }

  // The installed path of every file entry, in archive order. Paths that would pass through a
  // symbolic link below the installation folder are left out: nothing there is moved or deleted
  // (the extraction refuses them too).
  std::vector<std::u16string> InstalledPaths() const {
    std::vector<std::u16string> paths;
    for (const ZipEntryInfo& entry : archive_.entries) {
      if (entry.IsDirectory()) continue;
      std::u16string full = ZipTargetPath(req_.targetDir, SafeRelPath(entry.name, true));
      if (NoLinkBelow(req_.targetDir, full)) paths.push_back(std::move(full));
    }
    return paths;
  }

  // A replaced file keeps its permission bits; the program to start again is made executable.
  std::optional<uint32_t> PermissionsFor(const std::u16string& full) const {
    // Checked first, so the relaunched program gets 0755 even if the older copy had other bits.
    if (SamePath(full, req_.relaunchExe)) return kRelaunchPermissions;
    const auto previous = backups_.PermissionsOf(full);
    // Keeps only the nine permission bits: 0104755 becomes 0755.
    if (previous) return *previous & 0777;
    return std::nullopt;
  }

  const ApplyUpdateRequest& req_;
  const ApplyUpdateOptions& opt_;
  // Emptied by the move into archive_ in LoadArchive.
  std::vector<uint8_t> bytes_;
  ZipReadStatus readStatus_ = ZipReadStatus::kOk;
  std::string readError_;
  ZipArchive archive_;
  UpdateBackups backups_;
};

}  // namespace

const char16_t kApplyUpdateSwitch[] = u"--apply-update";

std::optional<ApplyUpdateRequest> ParseApplyUpdateArgs(const std::vector<std::u16string>& argv) {
  // Seven means the program name, the switch and five values. argv[1] is not checked here.
  if (argv.size() < 7) return std::nullopt;
  ApplyUpdateRequest request;
  request.zip = argv[2];
  request.targetDir = argv[3];
  request.waitPid = sys::ParseProcessId(argv[4]);
  request.relaunchExe = argv[5];
  request.sha256 = ToUtf8(argv[6]);
  return request;
}

int ApplyUpdateCommand(const std::vector<std::u16string>& argv,
                       const ApplyUpdateOptions& options) {
  const auto request = ParseApplyUpdateArgs(argv);
  if (!request) {
    Emit(options, kMissingArgsLine);
    return kApplyMissingArgs;
  }
  return RunApplyUpdate(*request, options);
}

int RunApplyUpdate(const std::u16string& zip, const std::u16string& targetDir, uint32_t waitPid,
                   const std::u16string& relaunchExe, const std::string& sha256Hex) {
  return RunApplyUpdate(ApplyUpdateRequest{zip, targetDir, waitPid, relaunchExe, sha256Hex},
                        ApplyUpdateOptions{});
}

int RunApplyUpdate(const ApplyUpdateRequest& request, const ApplyUpdateOptions& options) {
  return Applier(request, options).Run();
}

}  // namespace tsn
