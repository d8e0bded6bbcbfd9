/*
 * Tests the update applier. It checks a staged zip by SHA-256, waits for the tray process, moves
 * replaced files aside with a .tsnbak suffix, extracts the package, then starts a program again.
 * The UpdateApply fixture creates an app folder and a staging folder, writes packages with
 * BuildZip, records their digest and collects every printed line in out_. The program started
 * again is this test binary, which, under the helper variable, only writes a record to marker_.
 * Roll-back cases compare tree snapshots taken before and after to show that a failed update
 * leaves the installation as it was.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/FsPath.h"
#include "cli/UpdateApply.h"
#include "cli/ZipExtract.h"
#include "core/crypto/CryptoUtil.h"
#include "platform/InstallFiles.h"
#include "platform/Process.h"
#include "tests/support/ChildHelper.h"
#include "tests/support/NumberReasons.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeSnapshot.h"
#include "tests/support/ZipWriter.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ZipItem;

// Changes each byte to upper case; used to show that the digest comparison ignores the case of the
// hex digits.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class UpdateApply : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ToFsPath(app_));
    fs::create_directories(ToFsPath(tmp_.Child(u"stage")));
  }
  // A restarted program records into the test folder; let it finish before the folder goes.
  void TearDown() override {
    // recorderStarted_ is set only when a successful update started relaunch_. The wait's result
    // is ignored; it only keeps the folder alive until the child is done.
    if (recorderStarted_) (void)test::WaitForFile(marker_, 10s);
  }

  // An installed file with the given permission bits (where the system has them).
  void Install(const std::u16string& rel, const std::string& content, uint32_t perms = 0644) {
    // The path is resolved through ZipTargetPath, the same way InApp resolves it. Permissions are
    // set after the file is written.
    const std::u16string path = InApp(rel);
    fs::create_directories(ToFsPath(path).parent_path());
    ASSERT_TRUE(test::WriteFileBytes(path, content));
    fs::permissions(ToFsPath(path), static_cast<fs::perms>(perms));
  }

  void Package(const std::vector<ZipItem>& items) { PackageBytes(test::BuildZip(items).bytes); }
  void PackageBytes(const std::string& bytes) {
    ASSERT_TRUE(test::WriteFileBytes(zip_, bytes));
    // The digest is recomputed from the file just written, so Request always carries the hash of
    // the current package.
    sha_ = Sha256FileHex(zip_).value();
  }

  // waitPid 0 means no process to wait for, as IdsThatNameNoProcessSkipTheWait shows.
  ApplyUpdateRequest Request() const { return {zip_, app_, 0, relaunch_, sha_}; }

  int Apply(const ApplyUpdateRequest& request, ApplyUpdateOptions options = {}) {
    // This replaces any print callback the caller set, so all output goes to out_.
    options.print = [this](const std::string& line) { out_ += line; };
    const int code = RunApplyUpdate(request, options);
    recorderStarted_ |= code == kApplyOk && request.relaunchExe == relaunch_;
    return code;
  }
  int Apply() { return Apply(Request()); }

  std::u16string InApp(const std::u16string& rel) const { return ZipTargetPath(app_, rel); }
  bool Printed(const std::string& line) const { return out_.find(line) != std::string::npos; }
  bool PackageExists() const { return fs::exists(ToFsPath(zip_)); }
  std::vector<std::string> Backups() const { return test::FilesEndingIn(app_, ".tsnbak"); }
  // Probes the test binary itself; where no permission bits are reported, permission checks are
  // skipped.
  static bool HasPermissionBits() { return sys::QueryPermissions(sys::OwnExecutablePath()).has_value(); }

  test::TempDir tmp_;
  std::u16string app_ = tmp_.Child(u"app");
  std::u16string zip_ = tmp_.Child(u"stage/Tessarine-9.9.9-win64.zip");
  std::u16string marker_ = tmp_.Child(u"restarted.txt");
  // The program started again is this test program, which then only records how it was run.
  std::u16string relaunch_ = sys::OwnExecutablePath();
  // Set for the fixture's lifetime, so any copy of this binary started during the test records
  // into marker_.
  test::ScopedEnv helper_{test::kHelperVariable, "record:" + ToUtf8(marker_)};
  std::string sha_;
  std::string out_;
  bool recorderStarted_ = false;
};

TEST_F(UpdateApply, MissingValuesPrintTheShortMessage) {
  std::string printed;
  ApplyUpdateOptions options;
  options.print = [&](const std::string& line) { printed += line; };
  // Only four values follow the switch, so the command returns 1 with the usage line.
  EXPECT_EQ(ApplyUpdateCommand({u"cli", u"--apply-update", u"z", u"t", u"1", u"g"}, options), 1);
  EXPECT_EQ(printed,
            "参数不足：--apply-update <zip> <targetDir> <waitPid> <relaunchExe> <sha256>\n");

  const auto parsed = ParseApplyUpdateArgs(
      {u"cli", u"--apply-update", u"z.zip", u"dir", u"-1", u"gui", u"AB", u"extra"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->zip, u"z.zip");
  EXPECT_EQ(parsed->targetDir, u"dir");
  // "-1" parses to 4294967295, the largest uint32 value. The extra trailing argument is accepted.
  EXPECT_EQ(parsed->waitPid, 4294967295u);
  EXPECT_EQ(parsed->relaunchExe, u"gui");
  EXPECT_EQ(parsed->sha256, "AB");
}

TEST_F(UpdateApply, DigestIsCheckedBeforeAnythingElse) {
  Install(u"a.txt", "old");
  Package({{"a.txt", "new"}});
  const auto before = test::SnapshotTree(app_);
  // A leading space, a trailing digit and an empty value each fail. The FAIL line quotes the
  // expected value exactly as given, which is why the first case has two spaces.
  const std::pair<std::string, std::string> wrong[] = {
      {" " + sha_, "[apply] FAIL: SHA-256 不符（期望  " + sha_ + "，实际 " + sha_ + "）\n"},
      {sha_ + "0", "[apply] FAIL: SHA-256 不符（期望 " + sha_ + "0，实际 " + sha_ + "）\n"},
      {"", "[apply] FAIL: SHA-256 不符（期望 ，实际 " + sha_ + "）\n"},
  };
  for (const auto& [expected, line] : wrong) {
    out_.clear();
    auto request = Request();
    request.sha256 = expected;
    EXPECT_EQ(Apply(request), kApplyBadPackage) << expected;
    EXPECT_TRUE(Printed(line)) << out_;
  }
  // A missing package fails the same way. The app tree is unchanged and the staged package is
  // kept.
  auto missing = Request();
  missing.zip = tmp_.Child(u"stage/none.zip");
  EXPECT_EQ(Apply(missing), kApplyBadPackage);
  EXPECT_TRUE(Printed("[apply] FAIL: 无法读取升级包\n"));
  EXPECT_EQ(test::SnapshotTree(app_), before);
  EXPECT_TRUE(PackageExists());

  out_.clear();
  auto upper = Request();
  upper.sha256 = Upper(sha_);
  EXPECT_EQ(Apply(upper), kApplyOk) << out_;
  EXPECT_TRUE(Printed("[apply] SHA-256 校验通过\n"));
}

TEST_F(UpdateApply, SuccessReplacesAddsCommitsAndStartsTheTrayProgramAgain) {
  // The password is set here in the parent, yet the record shows zk=unset, so the restarted
  // program does not inherit it.
  test::ScopedEnv password("TESSARINE_ZK_PASSWORD", "secret");
  Install(u"lib/engine.so", "old engine", 0750);
  Install(u"data/config.txt", "old config", 0640);
  Install(u"keep.txt", "untouched");
  Package({{"lib/engine.so", "new engine"},
            {"data/", "", 0},
            {"data\\config.txt", "new config", 0},
            {"plugins/new/p.dll", std::string(4000, 'p')}});

  ASSERT_EQ(Apply(), kApplyOk) << out_;
  // Two files are backed up because two installed files are replaced. Three files are extracted
  // because the directory entry is not counted. After the commit the backups are gone and the
  // package is deleted.
  EXPECT_EQ(out_, "[apply] zip=" + ToUtf8(zip_) + "\n[apply] target=" + ToUtf8(app_) +
                      "\n[apply] SHA-256 校验通过\n[apply] GUI 已退出\n[apply] 已备份 2 个文件\n"
                      "[apply] 解压完成（3 个文件）\n[apply] OK\n");
  EXPECT_EQ(test::ReadFileText(InApp(u"lib/engine.so")), "new engine");
  EXPECT_EQ(test::ReadFileText(InApp(u"data/config.txt")), "new config");
  EXPECT_EQ(test::ReadFileText(InApp(u"plugins/new/p.dll")), std::string(4000, 'p'));
  EXPECT_EQ(test::ReadFileText(InApp(u"keep.txt")), "untouched");
  EXPECT_TRUE(Backups().empty());
  EXPECT_FALSE(PackageExists());
  if (HasPermissionBits()) {
    EXPECT_EQ(sys::QueryPermissions(InApp(u"lib/engine.so")), 0750u);
    // Replaced files keep their installed modes.
    EXPECT_EQ(sys::QueryPermissions(InApp(u"data/config.txt")), 0640u);
  }

  const auto record = test::WaitForFile(marker_, 20s);
  ASSERT_TRUE(record) << "the tray program was not started again";
  // The program is started again with no arguments.
  EXPECT_EQ(record->find("arg="), std::string::npos) << *record;
  EXPECT_NE(record->find("zk=unset\n"), std::string::npos) << *record;
}

TEST_F(UpdateApply, ProgramToStartAgainIsMadeExecutable) {
  if (!HasPermissionBits()) GTEST_SKIP() << "no permission bits on this system";
  Install(u"tessarine-gui", "old", 0600);
  Package({{"tessarine-gui", "#!/bin/sh\n: > \"$0.started\"\n"}});
  auto request = Request();
  request.relaunchExe = InApp(u"tessarine-gui");
  ASSERT_EQ(Apply(request), kApplyOk) << out_;
  // The package's copy was installed as 0600 and becomes 0755. The script touches "$0.started" to
  // prove that it ran.
  EXPECT_EQ(sys::QueryPermissions(request.relaunchExe), 0755u);
  EXPECT_TRUE(test::WaitForFile(request.relaunchExe + u".started", 20s));
}

enum class Fault { kBackup, kExtract, kFolderInTheWay, kRelaunchMissing };

struct RollBackCase {
  Fault fault;
  // The index into items before any insertion. Entry 3 is the last one, so the earlier entries
  // have already been handled and must be rolled back.
  int entry;  // which entry the fault hits
  int code;
  std::string line;  // the start of the FAIL line
};

void PrintTo(const RollBackCase& c, std::ostream* os) {
  // The order must follow Fault. gtest uses PrintTo to name each parameter in its output.
  static const char* const kFaultNames[] = {"backup", "extract", "folder in the way",
                                            "relaunch missing"};
  *os << kFaultNames[static_cast<int>(c.fault)] << " at entry " << c.entry;
}

class UpdateRollBack : public UpdateApply, public testing::WithParamInterface<RollBackCase> {};

TEST_P(UpdateRollBack, LeavesTheInstallationAsItWas) {
  const RollBackCase& c = GetParam();
  Install(u"a.txt", "old a", 0700);
  Install(u"b.txt", "old b");
  Install(u"d/d.txt", "old d", 0600);
  Install(u"keep/k.txt", "keep");
  fs::create_directories(ToFsPath(InApp(u"plugin")));
  std::vector<ZipItem> items = {
      {"a.txt", "new a"}, {"b.txt", "new b", 0}, {"n/c.txt", "new c"}, {"d/d.txt", "new d"}};
  // A wrong CRC fails that entry's check during extraction.
  if (c.fault == Fault::kExtract) items[c.entry].crc = 1;
  // A file entry named "plugin" where a folder already exists; at entry 2 it comes after a.txt and
  // b.txt have been written.
  if (c.fault == Fault::kFolderInTheWay) items.insert(items.begin() + c.entry, {"plugin", "x"});
  if (c.fault == Fault::kBackup) {
    // A folder where the backup must go: moving the file aside fails.
    Install(ToUtf16(items[c.entry].name) + u".tsnbak/keep", "in the way");
  }
  Package(items);
  auto request = Request();
  if (c.fault == Fault::kRelaunchMissing) request.relaunchExe = InApp(u"missing-gui");
  const auto before = test::SnapshotTree(app_);

  EXPECT_EQ(Apply(request), c.code);
  EXPECT_TRUE(Printed("[apply] FAIL: " + c.line)) << out_;
  EXPECT_FALSE(Printed("[apply] OK"));
  EXPECT_EQ(test::SnapshotTree(app_), before) << out_;
  EXPECT_TRUE(Backups().empty());
  EXPECT_TRUE(PackageExists());
  // A zero wait: the marker must not exist, because nothing was started.
  EXPECT_FALSE(test::WaitForFile(marker_, 0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Update, UpdateRollBack,
    testing::Values(RollBackCase{Fault::kBackup, 0, kApplyBackupFailed, "备份失败 "},
                    RollBackCase{Fault::kBackup, 3, kApplyBackupFailed, "备份失败 "},
                    RollBackCase{Fault::kExtract, 0, kApplyExtractFailed, "解压失败: CRC32"},
                    RollBackCase{Fault::kExtract, 3, kApplyExtractFailed, "解压失败: CRC32"},
                    RollBackCase{Fault::kFolderInTheWay, 2, kApplyExtractFailed,
                                 "解压失败: 创建文件失败"},
                    RollBackCase{Fault::kRelaunchMissing, 0, kApplyRelaunchMissing,
                                 "新 GUI 不存在 "}));

TEST_F(UpdateApply, FailedBackupNamesTheFile) {
  Install(u"a.txt", "old a");
  Install(u"a.txt.tsnbak/x", "in the way");
  Package({{"a.txt", "new"}});
  EXPECT_EQ(Apply(), kApplyBackupFailed);
  // The message carries the file path and the error code for a folder standing where a file is
  // expected.
  EXPECT_TRUE(Printed("[apply] FAIL: 备份失败 " + ToUtf8(InApp(u"a.txt")) + " err=" +
                      std::to_string(test::FolderForFileError()) + "（文件被占用？）\n"))
      << out_;
}

TEST_F(UpdateApply, LeftoverBackupsAreRestoredBeforeTheUpdate) {
  Install(u"a.txt", "half-written new a");
  Install(u"a.txt.tsnbak", "old a");
  Install(u"sub/z.txt.tsnbak", "old z");
  // The first run restores both leftovers before updating, even though its extraction then fails.
  // The second run restores b.txt and then succeeds.
  Package({{"a.txt", "new a", 8, 0, {}, 99}});
  EXPECT_EQ(Apply(), kApplyExtractFailed);
  EXPECT_EQ(test::ReadFileText(InApp(u"a.txt")), "old a");
  EXPECT_EQ(test::ReadFileText(InApp(u"sub/z.txt")), "old z");
  EXPECT_TRUE(Backups().empty());

  Install(u"b.txt.tsnbak", "old b");
  Package({{"a.txt", "new a"}});
  EXPECT_EQ(Apply(), kApplyOk) << out_;
  EXPECT_EQ(test::ReadFileText(InApp(u"a.txt")), "new a");
  EXPECT_EQ(test::ReadFileText(InApp(u"b.txt")), "old b");
  EXPECT_TRUE(Backups().empty());
}

TEST_F(UpdateApply, RejectedArchivesLeaveTheInstallationAlone) {
  Install(u"a.txt", "old");
  const auto before = test::SnapshotTree(app_);
  Package({{"a.txt", "new"}, {"../evil.txt", "x"}});
  EXPECT_EQ(Apply(), kApplyBadArchive);
  EXPECT_TRUE(Printed("[apply] FAIL: 条目路径非法（绝对路径/盘符/..）: ../evil.txt\n")) << out_;
  // The digest of the empty package is recomputed, so the hash check passes and the size check is
  // what refuses it.
  PackageBytes("");
  EXPECT_EQ(Apply(), kApplyBadArchive);
  EXPECT_TRUE(Printed("[apply] FAIL: zip 大小非法\n")) << out_;
  EXPECT_EQ(test::SnapshotTree(app_), before);
  EXPECT_FALSE(fs::exists(ToFsPath(tmp_.Child(u"evil.txt"))));
}

TEST_F(UpdateApply, FailedRestartIsOnlyReported) {
  Install(u"not-a-program.exe", "plain text", 0644);
  Package({{"a.txt", "new"}});
  auto request = Request();
  request.relaunchExe = InApp(u"not-a-program.exe");
  // A failed restart still returns kApplyOk, and OK is printed after the failure line.
  EXPECT_EQ(Apply(request), kApplyOk);
  EXPECT_TRUE(Printed("[apply] 启动新 GUI 失败: ")) << out_;
  EXPECT_TRUE(Printed("（请手动启动）\n[apply] OK\n")) << out_;
  EXPECT_EQ(test::ReadFileText(InApp(u"a.txt")), "new");
}

TEST_F(UpdateApply, WaitsForTheTrayProgramToEnd) {
  std::optional<uint32_t> tray;
  {
    test::ScopedEnv sleeper(test::kHelperVariable, "sleep:500");
    // The sleeper variable is scoped so that only this child gets it; the child sleeps 500 ms in a
    // new group.
    tray = sys::StartDetached({sys::OwnExecutablePath(), {}, u"", sys::DetachKind::kNewGroup});
  }
  ASSERT_TRUE(tray);
  Package({{"a.txt", "new"}});
  auto request = Request();
  request.waitPid = *tray;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Apply(request), kApplyOk) << out_;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms);
  EXPECT_TRUE(Printed("[apply] GUI 已退出\n"));
}

TEST_F(UpdateApply, GivesUpWhenTheTrayProgramDoesNotEnd) {
  std::optional<uint32_t> tray;
  {
    test::ScopedEnv sleeper(test::kHelperVariable, "sleep:3000");
    tray = sys::StartDetached({sys::OwnExecutablePath(), {}, u"", sys::DetachKind::kNewGroup});
  }
  ASSERT_TRUE(tray);
  Install(u"a.txt", "old");
  Package({{"a.txt", "new"}});
  auto request = Request();
  request.waitPid = *tray;
  ApplyUpdateOptions quick;
  // 3 tries of 50 ms each give the 150 ms in the message. a.txt stays as it was.
  quick.waitTries = 3;
  quick.waitSliceMs = 50;
  EXPECT_EQ(Apply(request, quick), kApplyWaitTimedOut);
  EXPECT_TRUE(Printed("[apply] FAIL: 等待 GUI 退出超时（150 ms）\n")) << out_;
  EXPECT_EQ(test::ReadFileText(InApp(u"a.txt")), "old");
}

TEST_F(UpdateApply, IdsThatNameNoProcessSkipTheWait) {
  // Zero, a non-number, a value just past the uint32 range and -1 all skip the wait, which the 5 s
  // bound checks.
  for (const char16_t* pid : {u"0", u"abc", u"4294967296", u"-1"}) {
    Package({{"a.txt", "new"}});
    out_.clear();
    ApplyUpdateOptions options;
    options.print = [this](const std::string& line) { out_ += line; };
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ApplyUpdateCommand({u"cli", kApplyUpdateSwitch, zip_, app_, pid, relaunch_,
                                  ToUtf16(sha_)},
                                 options),
              kApplyOk)
        << out_;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(Printed("[apply] GUI 已退出\n"));
    // Set by hand because ApplyUpdateCommand bypasses Apply, yet still starts relaunch_ again.
    recorderStarted_ = true;
  }
}

TEST_F(UpdateApply, UnpacksTheBytesThatWereHashed) {
  std::optional<uint32_t> tray;
  {
    test::ScopedEnv sleeper(test::kHelperVariable, "sleep:600");
    tray = sys::StartDetached({sys::OwnExecutablePath(), {}, u"", sys::DetachKind::kNewGroup});
  }
  ASSERT_TRUE(tray);
  Package({{"a.txt", "checked"}});
  auto request = Request();
  request.waitPid = *tray;
  // While the applier waits for the tray program, the package file is swapped for another.
  std::thread swap([&] {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(test::WriteFileBytes(zip_, test::BuildZip({{"a.txt", "swapped"}}).bytes));
  });
  EXPECT_EQ(Apply(request), kApplyOk) << out_;
  swap.join();
  EXPECT_EQ(test::ReadFileText(InApp(u"a.txt")), "checked");
}

}  // namespace
}  // namespace tsn
