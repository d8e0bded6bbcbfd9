// The download thread's body against the fake vault service: throttled progress, the cap at the
// announced size, the digest check and the one final record.
#include "gui/app/UpdateDownload.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "platform/EntryKind.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

constexpr char kPath[] = "/pkg/Tessarine-5.1.0-win64.zip";

// Byte i is the low eight bits of i × 131 + 7, giving content that differs from one offset to the
// next.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

struct Posted {
  DownloadProgMsg record;
  uint64_t tick;
};

class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Start()); }

  // The bytes are hashed through a file with Sha256FileHex, the same form the download's own check
  // produces.
  std::string DigestOf(const std::string& bytes) {
    const std::u16string file = dir.Child(u"digest");
    EXPECT_TRUE(test::WriteFileBytes(file, bytes));
    return Sha256FileHex(file).value();
  }

  // Serves `served` at kPath over plain http on the fake's loopback port, and expects exactly its
  // digest. announced is the size the release claimed, which the download treats as a cap.
  UpdateDownloadJob Job(const std::string& served, uint64_t announced) {
    fake.PutFile(kPath, served);
    UpdateDownloadJob job;
    job.host = "127.0.0.1";
    job.port = static_cast<uint16_t>(fake.Port());
    job.https = false;
    job.path = kPath;
    job.packagePath = dir.Child(u"Tessarine-5.1.0-win64.zip");
    job.sha256 = DigestOf(served);
    job.announcedSize = announced;
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    return job;
  }

  // Runs the download with a clock that moves `step` ms at every reading; `throwOnProgress`
  // makes the poster throw at the first progress record.
  void Run(const UpdateDownloadJob& job, uint64_t step = 30, bool throwOnProgress = false) {
    // The clock starts at 5000 ms and advances by step at every reading, so throttling depends
    // only on how often the download reads it.
    uint64_t now = 5000;
    RunUpdateDownload(
        job,
        [&](std::unique_ptr<DownloadProgMsg> record) {
          // The final record is still recorded when throwOnProgress is set, so the test can see
          // how the download ends after the poster threw.
          if (throwOnProgress && !record->finished) throw std::runtime_error("poster");
          posted.push_back({*record, now});
          return true;
        },
        [&] { return now += step; });
  }

  bool PackageThere(const UpdateDownloadJob& job) {
    return sys::QueryEntryKind(job.packagePath) == sys::EntryKind::kFile;
  }

  // The one final record, last; the records before it are progress records.
  const DownloadProgMsg& Final() {
    EXPECT_FALSE(posted.empty());
    for (size_t i = 0; i + 1 < posted.size(); ++i) EXPECT_FALSE(posted[i].record.finished) << i;
    const DownloadProgMsg& last = posted.back().record;
    EXPECT_TRUE(last.finished);
    // A final record carries no byte counts; only ok and text describe the outcome.
    EXPECT_EQ(last.received, 0u);
    EXPECT_EQ(last.total, 0u);
    return last;
  }

  test::TempDir dir;
  test::FakeVaultService fake;
  std::vector<Posted> posted;
};

TEST_F(UpdateDownloadTest, DownloadsChecksAndThrottlesProgress) {
  const std::string package = Bytes(3 * 1024 * 1024);
  const UpdateDownloadJob job = Job(package, package.size());
  Run(job);
  const DownloadProgMsg& last = Final();
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(last.text, u"下载完成，SHA-256 校验通过");
  EXPECT_TRUE(PackageThere(job));
  EXPECT_EQ(Sha256FileHex(job.packagePath), job.sha256);

  // The second-to-last record must hold the full amount. Each earlier progress record must be at
  // least kDownloadProgressIntervalMs after the previous one and report more bytes.
  ASSERT_GE(posted.size(), 3u) << "progress, the complete amount, the final record";
  const DownloadProgMsg& complete = posted[posted.size() - 2].record;
  EXPECT_EQ(complete.received, package.size()) << "the complete amount is always posted";
  EXPECT_EQ(complete.total, package.size());
  for (size_t i = 1; i + 2 < posted.size(); ++i) {
    EXPECT_GE(posted[i].tick - posted[i - 1].tick, kDownloadProgressIntervalMs) << i;
    EXPECT_GT(posted[i].record.received, posted[i - 1].record.received);
  }
}

// Every failure posts exactly one final record with ok false and leaves no package file.
// Announcing one byte less than is served triggers the size cap. A body cut short gives a
// transport-dependent reason, so only its prefix is checked.
TEST_F(UpdateDownloadTest, EveryFailureEndsWithOneFinalRecordAndNoPackage) {
  const std::string package = Bytes(256 * 1024);
  struct Case {
    const char* name;
    uint64_t announced;
    std::optional<test::FakeFault> fault;
    bool wrongDigest;
    bool cancelled;
    bool posterThrows;
    std::u16string text;
  } cases[] = {
      {"not found", package.size(), test::FakeFault::Answer(404, "none"), false, false, false,
       u"下载失败：HTTP 404"},
      {"wrong digest", package.size(), std::nullopt, true, false, false,
       u"SHA-256 校验失败，升级包可能损坏"},
      {"longer than announced", package.size() - 1, std::nullopt, false, false, false,
       u"下载失败：升级包超出公布的大小"},
      {"cut short", package.size(), test::FakeFault::Of(test::FakeFault::Kind::CloseMidBody),
       false, false, false, u""},
      {"cancelled", package.size(), std::nullopt, false, true, false, u"下载失败：已取消"},
      {"poster throws", package.size(), std::nullopt, false, false, true,
       u"下载失败：下载线程内部错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posted.clear();
    fake.ClearFaults();
    if (c.fault) fake.SetFault(test::FakeRoute::File, *c.fault);
    UpdateDownloadJob job = Job(package, c.announced);
    if (c.wrongDigest) job.sha256 = std::string(64, '0');
    // Setting cancel before the run is enough for it to end with the cancelled text.
    if (c.cancelled) job.cancel->store(true);
    Run(job, 30, c.posterThrows);
    const DownloadProgMsg& last = Final();
    EXPECT_FALSE(last.ok);
    if (c.text.empty()) {
      EXPECT_EQ(last.text.rfind(u"下载失败：", 0), 0u);
    } else {
      EXPECT_EQ(last.text, c.text);
    }
    EXPECT_FALSE(PackageThere(job));
  }
}

}  // namespace
}  // namespace tsn
