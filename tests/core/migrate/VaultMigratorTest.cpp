/*
 * Drives MigrateVaultDir over backing folders built with the fixture and checks three things: its
 * summary, the progress records its callback gets, and the bytes left on disk. The callback is
 * called in two phases. Phase 1 gives one record per scanned file. Phase 2 gives a record before
 * and a record after each candidate, the version-1 vault files, including ones under another key.
 * Parameterized suites cancel at three points, plant leftovers under the ".v2tmp" name and inject
 * faults at each step of a rewrite; each then reruns to show a later run finishes the job. Other
 * tests cover the backing-folder lock: a run is refused while another holder has the lock, and a
 * run holds the lock itself.
 */
#include <algorithm>
#include <functional>
#include <map>

#include "platform/BackingFolderLock.h"
#include "platform/WinError.h"
#include "tests/core/migrate/VaultMigratorFixture.h"
#include "tests/support/ScopedFileFaults.h"

namespace tsn::test {
namespace {

constexpr uint32_t kMigrateChunk = kVaultChunkSize;
// The text summary.error carries when the backing folder's lock is already held by someone else.
constexpr const char* kFolderInUse = "后备目录正在被挂载或迁移使用，请先卸载后再迁移";
// Names each case of a table after its `name`.
struct CaseName {
  // gtest names each instantiated case by this functor, so every `name` in the tables must be a
  // valid test-name identifier.
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& c) const {
    return c.param.name;
  }
};

// The lastError of a candidate whose header does not verify under the key given, as with a file
// written under kOtherMasterKey.
constexpr const char* kMacFailure = "打开失败: 头部 MAC 校验失败（主密钥不匹配或文件遭篡改）";

TEST_F(MigratorTest, MixedTreeMigratesEveryLegacyFileAndLeavesTheRest) {
  ASSERT_TRUE(MakeFolder(P({u"sub"})));
  ASSERT_TRUE(MakeFolder(P({u"sub", u"deeper"})));
  // A "~s" folder is walked like any other: its "c" is migrated and its plain "m" is left alone.
  ASSERT_TRUE(MakeFolder(P({u"~sABC"})));
  struct Legacy {
    std::u16string path;
    std::string plain;
    uint32_t chunkSize;
  };
  // Files with 1000-byte chunks must be rechunked to 1 MiB; "big" is 3 MiB + 5 bytes, so it ends
  // up with four chunks.
  const std::vector<Legacy> legacy = {
      {P({u"empty"}), "", kMigrateChunk},
      {P({u"one"}), PatternBytes(1, 1), 1000},
      {P({u"one-chunk"}), PatternBytes(1000, 2), 1000},
      {P({u"big"}), PatternWithZeroMiB(3 * kMigrateChunk + 5, 3), kMigrateChunk},
      {P({u"sub", u"small-chunks"}), PatternWithZeroMiB(2 * kMigrateChunk + kMigrateChunk / 2, 4), 1000},
      {P({u"sub", u"deeper", u"whole"}), PatternBytes(kMigrateChunk, 5), kMigrateChunk},
      {P({u"C.TMP"}), PatternBytes(10, 6), kMigrateChunk},  // only ".tmp" in lower case is skipped
      {P({u"~sABC", u"c"}), PatternBytes(300, 7), 1000},
  };
  for (const auto& f : legacy) WriteV1(f.path, f.plain, f.chunkSize);
  WriteV2(P({u"modern"}), PatternBytes(5000, 8));
  WriteV2(P({u"sub", u"modern-empty"}), "");
  // These two are valid version-1 files, yet they are skipped for their ".tmp" and ".v2tmp" names.
  WriteV1(P({u"a.tmp"}), "temporary");
  WriteV1(P({u"sub", u"b.v2tmp"}), "temporary");
  ASSERT_TRUE(WriteFileBytes(P({u"~sABC", u"m"}), "meta"));
  ASSERT_TRUE(WriteFileBytes(P({u"notes.txt"}), "plain text"));
  // Neither this five-byte file with a version-1 magic nor the next one with a version-2 magic
  // becomes a candidate.
  ASSERT_TRUE(WriteFileBytes(P({u"short"}), std::string("VDFS\x01", 5)));
  ASSERT_TRUE(WriteFileBytes(P({u"v2-magic"}), std::string("VDFS\x02\x00", 6)));
  std::map<std::u16string, std::string> untouched;
  for (auto name : {u"modern", u"a.tmp", u"notes.txt", u"short", u"v2-magic"}) {
    untouched[P({name})] = ReadFileBytes(P({name}));
  }
  for (const auto& path : {P({u"sub", u"modern-empty"}), P({u"sub", u"b.v2tmp"}),
                           P({u"~sABC", u"m"})}) {
    untouched[path] = ReadFileBytes(path);
  }
  // The 8 legacy files plus the 8 untouched ones give 16; scanned counts every file, including the
  // ones skipped by name.
  const int files = static_cast<int>(legacy.size() + untouched.size());

  const MigrateSummary summary = Run();
  EXPECT_EQ(summary.scanned, files);
  EXPECT_EQ(summary.candidates, 8);
  EXPECT_EQ(summary.processed, 8);
  EXPECT_EQ(summary.migrated, 8);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_FALSE(summary.cancelled);
  EXPECT_EQ(summary.error, "");

  for (const auto& f : legacy) ExpectMigrated(f.path, f.plain);
  // An empty plaintext migrates to a header with nothing after it.
  EXPECT_EQ(FileLength(P({u"empty"})), kVaultHeaderSize);
  for (const auto& [path, bytes] : untouched) EXPECT_EQ(ReadFileBytes(path), bytes) << ToUtf8(path);
  // The zero MiB of the old files is a hole in the new ones.
  for (const auto& path : {P({u"big"}), P({u"sub", u"small-chunks"})}) {
    // The second MiB is slot 1, kMigrateChunk + 28 bytes long. All zeros there means the zero
    // chunk was left as a hole rather than encrypted.
    const std::string slot = ReadFileBytes(path).substr(SlotOffset(1, kMigrateChunk, 28), kMigrateChunk + 28);
    EXPECT_TRUE(IsAllZero(slot.data(), slot.size())) << ToUtf8(path);
  }

  // After the first run no file is version 1 any more, so a rerun scans the same 16 files and
  // finds no candidates.
  const MigrateSummary again = Run();
  EXPECT_EQ(again.scanned, files);
  EXPECT_EQ(again.candidates, 0);
  EXPECT_EQ(again.processed, 0);
  // Run clears records_, so these 16 records all come from phase 1, one per scanned file.
  EXPECT_EQ(records_.size(), static_cast<size_t>(files));  // phase 2 makes no call
}

TEST_F(MigratorTest, CallbackSeesEveryFileThenEachCandidateBeforeAndAfter) {
  WriteV1(P({u"legacy"}), PatternBytes(2000, 1), 1000);
  // A version-1 file under another key is still a candidate; it fails in phase 2 with kMacFailure.
  ASSERT_TRUE(WriteV1VaultFile(P({u"foreign-key"}), kOtherMasterKey, "secret"));
  WriteV2(P({u"modern"}), "modern");
  ASSERT_TRUE(WriteFileBytes(P({u"text"}), "text"));

  const MigrateSummary summary = Run();
  ASSERT_EQ(records_.size(), 4u + 2 * 2);
  std::vector<std::u16string> seen, candidates;
  for (size_t i = 0; i < 4; ++i) {
    const MigrateProgress& p = records_[i];
    EXPECT_EQ(p.phase, 1);
    EXPECT_EQ(p.scanned, static_cast<int>(i + 1));
    seen.push_back(p.currentFile);
    // The scan order is not fixed, so candidates are collected in the order phase 1 reports them.
    // Each record's total is the count found so far; if "legacy" is scanned second, the first
    // record has total 0 and the second has total 1.
    if (p.currentFile == P({u"legacy"}) || p.currentFile == P({u"foreign-key"})) {
      candidates.push_back(p.currentFile);
    }
    EXPECT_EQ(p.total, static_cast<int>(candidates.size()));
    // All phase-2 counters stay at zero during the scan.
    EXPECT_EQ(p.done + p.migrated + p.failed + p.lastStatus, 0);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::u16string>{P({u"foreign-key"}), P({u"legacy"}),
                                               P({u"modern"}), P({u"text"})}));

  int migrated = 0, failed = 0;
  // Phase 2 takes the candidates in the order phase 1 found them: record 4+2k comes before
  // candidate k and record 5+2k after it.
  for (size_t k = 0; k < 2; ++k) {
    const MigrateProgress& before = records_[4 + 2 * k];
    const MigrateProgress& after = records_[5 + 2 * k];
    const bool good = candidates[k] == P({u"legacy"});
    SCOPED_TRACE(ToUtf8(candidates[k]));
    EXPECT_EQ(before.phase, 2);
    EXPECT_EQ(before.scanned, 4);
    EXPECT_EQ(before.total, 2);
    EXPECT_EQ(before.done, static_cast<int>(k));
    EXPECT_EQ(before.currentFile, candidates[k]);
    EXPECT_EQ(before.lastStatus, 0);
    EXPECT_EQ(before.lastError, "");
    EXPECT_EQ(before.migrated, migrated);
    EXPECT_EQ(before.failed, failed);
    (good ? migrated : failed) += 1;
    EXPECT_EQ(after.done, static_cast<int>(k + 1));
    EXPECT_EQ(after.currentFile, candidates[k]);
    // lastStatus is 1 when a file migrated and 2 when it failed; before records carry 0.
    EXPECT_EQ(after.lastStatus, good ? 1 : 2);
    EXPECT_EQ(after.lastError, good ? "" : kMacFailure);
    EXPECT_EQ(after.migrated, migrated);
    EXPECT_EQ(after.failed, failed);
  }
  EXPECT_EQ(summary.scanned, 4);
  EXPECT_EQ(summary.candidates, 2);
  EXPECT_EQ(summary.processed, 2);
  EXPECT_EQ(summary.migrated, 1);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_FALSE(summary.cancelled);
}

TEST_F(MigratorTest, WrongKeyLeavesEveryFileUntouched) {
  WriteV1(P({u"a"}), PatternBytes(3000, 1), 1000);
  WriteV1(P({u"b"}), "");
  const std::string a = ReadFileBytes(P({u"a"})), b = ReadFileBytes(P({u"b"}));

  // Both files fail the header check, and neither the original nor a ".v2tmp" copy is changed or
  // left behind.
  const MigrateSummary summary = Run(kOtherMasterKey);
  EXPECT_EQ(summary.candidates, 2);
  EXPECT_EQ(summary.failed, 2);
  EXPECT_EQ(summary.migrated, 0);
  EXPECT_EQ(records_.back().lastError, kMacFailure);
  EXPECT_EQ(ReadFileBytes(P({u"a"})), a);
  EXPECT_EQ(ReadFileBytes(P({u"b"})), b);
  EXPECT_EQ(ReadFileBytes(P({u"a.v2tmp"})), "<missing>");
  EXPECT_EQ(ReadFileBytes(P({u"b.v2tmp"})), "<missing>");
}

TEST_F(MigratorTest, MissingFolderGivesZerosWithoutCallback) {
  for (const auto& dir : {P({u"missing"}), P({u"file"})}) {
    // The file is written before the first pass too, so "missing" never exists while "file" names
    // a file and not a folder.
    ASSERT_TRUE(WriteFileBytes(P({u"file"}), "not a folder"));
    bool called = false;
    const MigrateSummary summary = MigrateVaultDir(dir, kMasterKey, [&](const MigrateProgress&) {
      called = true;
      return true;
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(summary.scanned + summary.candidates + summary.processed, 0);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(summary.error, "");
  }
}

// Where a run is cancelled, what it has done by then, and that later runs finish the rest.
struct CancelCase {
  const char* name;
  // Returning true here makes the callback return false, which cancels the run at that record.
  std::function<bool(const MigrateProgress&)> stopAt;
  int scanned;
  int processed;
  int migrated;
};

class MigratorCancelTest : public MigratorTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(MigratorCancelTest, CancelledRunLeavesFilesWholeAndTheNextRunFinishes) {
  const CancelCase& c = GetParam();
  // "x" spans two 1 MiB chunks and "y" uses 1000-byte chunks; "text" is scanned but is not a
  // candidate.
  const std::string plainX = PatternBytes(kMigrateChunk + 7, 1), plainY = PatternBytes(10, 2);
  WriteV1(P({u"x"}), plainX);
  WriteV1(P({u"y"}), plainY, 1000);
  ASSERT_TRUE(WriteFileBytes(P({u"text"}), "text"));

  std::u16string firstCandidate;
  const MigrateSummary summary = MigrateVaultDir(dir_.Path(), kMasterKey,
                                                 [&](const MigrateProgress& p) {
    // The scan order decides which candidate phase 2 takes first, so the test records it.
    if (p.phase == 2 && firstCandidate.empty()) firstCandidate = p.currentFile;
    return !c.stopAt(p);
  });
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.scanned, c.scanned);
  EXPECT_EQ(summary.processed, c.processed);
  EXPECT_EQ(summary.migrated, c.migrated);
  for (const auto& path : {P({u"x"}), P({u"y"})}) {
    // Only the first candidate can be version 2 after a cancel, and no ".v2tmp" may be left for
    // either file.
    EXPECT_EQ(VersionOf(path), c.migrated == 1 && path == firstCandidate ? 2 : 1);
    EXPECT_EQ(ReadFileBytes(path + u".v2tmp"), "<missing>");
  }

  const MigrateSummary second = Run();
  EXPECT_FALSE(second.cancelled);
  EXPECT_EQ(second.candidates, 2 - c.migrated);
  EXPECT_EQ(second.migrated, 2 - c.migrated);
  ExpectMigrated(P({u"x"}), plainX);
  ExpectMigrated(P({u"y"}), plainY);
  EXPECT_EQ(Run().candidates, 0);
}

// FirstScanCall stops at the very first scan record. BeforeFirstFile stops after all three files
// are scanned, before any rewrite. AfterFirstFile stops at the first after record, once one file
// has migrated.
INSTANTIATE_TEST_SUITE_P(
    Points, MigratorCancelTest,
    testing::Values(
        CancelCase{"FirstScanCall", [](const MigrateProgress&) { return true; }, 1, 0, 0},
        CancelCase{"BeforeFirstFile",
                   [](const MigrateProgress& p) { return p.phase == 2 && p.done == 0; }, 3, 0, 0},
        CancelCase{"AfterFirstFile",
                   [](const MigrateProgress& p) { return p.phase == 2 && p.done == 1; }, 3, 1,
                   1}),
    CaseName());

// What an interrupted run may have left under the temporary name.
struct LeftoverCase {
  const char* name;
  // Writes something at the temporary path before the run starts.
  std::function<void(const std::u16string&)> plant;
};

class MigratorLeftoverTest : public MigratorTest,
                             public testing::WithParamInterface<LeftoverCase> {};

TEST_P(MigratorLeftoverTest, LeftoverIsReplacedByAFreshFile) {
  const std::string plain = PatternBytes(kMigrateChunk + kMigrateChunk / 2, 9);
  WriteV1(P({u"f"}), plain, 1000);
  GetParam().plant(P({u"f.v2tmp"}));

  const MigrateSummary summary = Run();
  // The leftover counts as a scanned file but is not examined as a candidate; the rewrite of "f"
  // takes its place.
  EXPECT_EQ(summary.scanned, 2);  // the leftover is counted, never examined
  EXPECT_EQ(summary.migrated, 1) << records_.back().lastError;
  ExpectMigrated(P({u"f"}), plain);
}

// Writes a valid version-2 header under the vault's key with no chunks after it, here with a chunk
// size other than 1 MiB.
void WriteHeaderOnlyV2(const std::u16string& path, uint32_t chunkSize) {
  uint8_t fileKey[32] = {1, 2, 3};
  uint8_t header[kVaultHeaderSize];
  std::string err;
  ASSERT_TRUE(BuildHeaderV2(kMasterKey, fileKey, chunkSize, header, err)) << err;
  ASSERT_TRUE(WriteFileBytes(path, std::string(reinterpret_cast<char*>(header), sizeof header)));
}

// The leftovers range from valid version-2 copies shorter and longer than the result, through a
// header with 1000-byte chunks and a copy under another key, to a bare magic and random bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MigratorLeftoverTest,
    testing::Values(
        LeftoverCase{"ShorterCopy",
                     [](const std::u16string& p) {
                       MigratorTest::WriteV2(p, PatternBytes(100, 1));
                     }},
        LeftoverCase{"LongerCopy",
                     [](const std::u16string& p) {
                       MigratorTest::WriteV2(p, PatternBytes(3 * kMigrateChunk, 2));
                     }},
        LeftoverCase{"SmallChunks", [](const std::u16string& p) { WriteHeaderOnlyV2(p, 1000); }},
        LeftoverCase{"OtherKey",
                     [](const std::u16string& p) {
                       MigratorTest::WriteV2(p, "other", kOtherMasterKey);
                     }},
        LeftoverCase{"TooShort",
                     [](const std::u16string& p) { ASSERT_TRUE(WriteFileBytes(p, "VDFS")); }},
        LeftoverCase{"Damaged",
                     [](const std::u16string& p) {
                       ASSERT_TRUE(WriteFileBytes(p, PatternBytes(300, 3)));
                     }}),
    CaseName());

// A folder at "f.v2tmp" cannot be replaced by the temporary file, so only "f" fails; the folder's
// contents survive and "g" still migrates.
TEST_F(MigratorTest, FolderUnderTheTemporaryNameFailsThatFileOnly) {
  WriteV1(P({u"f"}), "blocked");
  WriteV1(P({u"g"}), "free");
  const std::string before = ReadFileBytes(P({u"f"}));
  ASSERT_TRUE(MakeFolder(P({u"f.v2tmp"})));
  ASSERT_TRUE(WriteFileBytes(P({u"f.v2tmp", u"inside"}), "kept"));

  const MigrateSummary summary = Run();
  EXPECT_EQ(summary.migrated, 1);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(ReadFileBytes(P({u"f"})), before);
  EXPECT_EQ(ReadFileBytes(P({u"f.v2tmp", u"inside"})), "kept");
  ExpectMigrated(P({u"g"}), "free");
  for (const auto& p : records_) {
    if (p.lastStatus == 2) {
      // rfind(prefix, 0) == 0 is a prefix test: the failure comes from creating the temporary
      // file.
      EXPECT_EQ(p.lastError.rfind("创建迁移临时文件失败: ", 0), 0u) << p.lastError;
    }
  }
}

// A failure at each step of a rewrite leaves the old file as it was and no temporary file.
struct FaultCase {
  const char* name;
  std::function<void(sys::FileFaults&)> arm;
  std::string errorPrefix;
  // Two full chunks plus 3 bytes gives a three-chunk rewrite by default.
  uint64_t plainSize = 2 * kMigrateChunk + 3;
};

class MigratorFaultTest : public MigratorTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(MigratorFaultTest, FailedStepKeepsTheOriginal) {
  const std::string plain = PatternBytes(GetParam().plainSize, 4);
  WriteV1(P({u"f"}), plain);
  const std::string before = ReadFileBytes(P({u"f"}));
  {
    // The faults are armed only inside this block, so the clean run after it can migrate the same
    // file.
    ScopedFileFaults faults;
    GetParam().arm(*faults.operator->());
    const MigrateSummary summary = Run();
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(records_.back().lastError.rfind(GetParam().errorPrefix, 0), 0u)
        << records_.back().lastError;
  }
  EXPECT_EQ(ReadFileBytes(P({u"f"})), before);
  EXPECT_EQ(ReadFileBytes(P({u"f.v2tmp"})), "<missing>");
  EXPECT_EQ(Run().migrated, 1);
  ExpectMigrated(P({u"f"}), plain);
}

// Each case arms one kind of file operation with a count, and the expected prefix shows at which
// step of the rewrite the failure surfaced.
INSTANTIATE_TEST_SUITE_P(
    Steps, MigratorFaultTest,
    testing::Values(
        FaultCase{"HeaderWrite", [](sys::FileFaults& f) { f.write.Arm(1); },
                  "创建迁移临时文件失败: "},
        // The cache holds 16 chunks: the 17th makes the copy write the first ones back.
        FaultCase{"WriteOnEviction", [](sys::FileFaults& f) { f.write.Arm(2); },
                  "写 v2 块失败: 写入密文块失败: " + sys::WinErrorText(112), 17 * kMigrateChunk + 1},
        FaultCase{"WriteOnFlush", [](sys::FileFaults& f) { f.write.Arm(2); },
                  "写入密文块失败: " + sys::WinErrorText(112)},
        FaultCase{"Flush", [](sys::FileFaults& f) { f.flush.Arm(1); },
                  "FlushFileBuffers 失败: " + sys::WinErrorText(1117)},
        FaultCase{"FinalReplace", [](sys::FileFaults& f) { f.move.Arm(1); },
                  "替换原文件失败: " + sys::WinErrorText(5)}),
    CaseName());

TEST_F(MigratorTest, LockedFolderIsRefused) {
  WriteV1(P({u"f"}), "data");
  {
    // While this holder has the lock, the run returns at once with kFolderInUse: no callback, zero
    // counts, and "f" stays version 1.
    auto mount = sys::BackingFolderLock::TryAcquire(dir_.Path());
    ASSERT_TRUE(mount);
    const MigrateSummary summary = Run();
    EXPECT_EQ(summary.error, kFolderInUse);
    EXPECT_EQ(summary.scanned + summary.candidates + summary.processed, 0);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(VersionOf(P({u"f"})), 1);
  }
  // Once the lock is released when the block ends, the same file migrates.
  EXPECT_EQ(Run().migrated, 1);
}

TEST_F(MigratorTest, RunHoldsTheLockAndDoesNotCountTheLockFile) {
  WriteV1(P({u"f"}), "data");
  int refusals = 0;
  const MigrateSummary summary = MigrateVaultDir(dir_.Path(), kMasterKey,
                                                 [&](const MigrateProgress&) {
    // Each callback tries to take the lock; a sharing violation shows the run still holds it.
    if (!sys::BackingFolderLock::TryAcquire(dir_.Path()) &&
        sys::LastWinError() == sys::kErrSharingViolation) {
      ++refusals;
    }
    return true;
  });
  EXPECT_EQ(summary.scanned, 1);
  EXPECT_EQ(summary.migrated, 1);
  // Three callbacks: one scan record, then the before and after records of "f".
  EXPECT_EQ(refusals, 3);
  // The lock file stays on disk after the run, yet it is released and is never counted as a
  // scanned file.
  EXPECT_NE(ReadFileBytes(P({sys::kBackingFolderLockName})), "<missing>");
  EXPECT_TRUE(sys::BackingFolderLock::TryAcquire(dir_.Path()));
  EXPECT_EQ(Run().scanned, 1);
}

}  // namespace
}  // namespace tsn::test
