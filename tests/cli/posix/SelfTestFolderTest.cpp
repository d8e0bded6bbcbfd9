// The self test's work folder on a shared temporary folder: per user, private, never followed
// through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/SelfTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a temporary folder of its own for the self test's work folder. A second folder
// outside it is the target of the planted links.
class SelfTestFolder : public testing::Test {
 protected:
  // `temp_` is declared before `tmp_`, so it already exists when `tmp_` takes its path.
  SelfTestFolder() : tmp_("TMPDIR", temp_.Native()) {}

  fs::path WorkFolder() const {
    // The folder name carries the effective user id, so each user on a shared temporary folder
    // gets one of their own.
    return fs::path(temp_.Native()) / ("tsncli-selftest-" + std::to_string(::geteuid()));
  }

  // Runs the self test in this process; returns its exit code and keeps what it printed.
  int Run() {
    // `SelfTest` prints its results to standard output, which is captured here so the tests can
    // check the text.
    testing::internal::CaptureStdout();
    const int code = SelfTest();
    printed_ = testing::internal::GetCapturedStdout();
    return code;
  }

  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir temp_;
  test::TempDir outside_;
  test::ScopedEnv tmp_;
  std::string printed_;
};

TEST_F(SelfTestFolder, PrivateFolderIsRemovedAfterARun) {
  EXPECT_EQ(Run(), 0) << printed_;
  EXPECT_FALSE(fs::exists(WorkFolder()));
}

TEST_F(SelfTestFolder, LeftoversAndPlantedLinksAreRemovedNotFollowed) {
  fs::create_directory(WorkFolder());
  const fs::path victim = fs::path(outside_.Native()) / "victim";
  std::ofstream(victim) << "keep me";
  // Links named like the self test's own files point outside; if they were followed, the victim
  // would be overwritten.
  fs::create_symlink(victim, WorkFolder() / "a.bin");
  fs::create_symlink(victim, WorkFolder() / "a.enc.tmp");
  std::ofstream(WorkFolder() / "b.bin") << "old output";
  EXPECT_EQ(Run(), 0) << printed_;
  EXPECT_EQ(ReadAll(victim), "keep me");
  EXPECT_FALSE(fs::exists(WorkFolder()));
}

TEST_F(SelfTestFolder, LinkInPlaceOfTheFolderIsNotFollowed) {
  fs::create_directory_symlink(outside_.Native(), WorkFolder());
  // A link standing where the folder should be must fail exactly the five checks that use files,
  // while the other two pass, and nothing may be written through the link.
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(printed_.find("[PASS] wrong master key rejected\n[PASS] name roundtrip (utf8)\n"
                          "selftest FAILED (5)\n"),
            std::string::npos)
      << printed_;
  EXPECT_TRUE(fs::is_empty(outside_.Native()));
}

TEST_F(SelfTestFolder, WideModeIsNarrowedAndAForeignFolderRefused) {
  fs::create_directory(WorkFolder());
  ::chmod(WorkFolder().c_str(), 0777);
  // An unrelated leftover keeps the folder in place after the run, so its mode can be seen.
  std::ofstream(WorkFolder() / "unrelated") << "x";
  EXPECT_EQ(Run(), 0) << printed_;
  struct stat st {};
  ASSERT_EQ(::stat(WorkFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  // Once the folder belongs to another user id, the run must refuse it and fail the same five
  // checks.
  ASSERT_EQ(::chown(WorkFolder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(printed_.find("selftest FAILED (5)\n"), std::string::npos) << printed_;
}

TEST_F(SelfTestFolder, MissingTemporaryFolderFailsFiveChecks) {
  // With no temporary folder, only the five file checks fail, in this order.
  test::ScopedEnv missing("TMPDIR", temp_.Native() + "/does-not-exist");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(printed_,
            "[FAIL] EncryptFile (v2)\n[FAIL] DecryptFile\n[FAIL] RA open\n"
            "[FAIL] RA cross-chunk write\n[FAIL] RA cross-chunk readback\n"
            "[PASS] wrong master key rejected\n[PASS] name roundtrip (utf8)\n"
            "selftest FAILED (5)\n");
}

}  // namespace
}  // namespace tsn
