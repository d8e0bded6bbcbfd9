// Changes of names seen under every spelling at once, on a real mount. The kernel keeps what it
// was told about each spelling of a name for a second; a removal or rename under one spelling
// must not leave another answering for the entry that went. Every check runs right after the
// change, while the kernel still holds the other spelling. In passthrough mode names differing
// in case are different entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "tests/mount/posix/MountedVault.h"

namespace tsn::test {
namespace {

// Writes the whole file anew (O_CREAT | O_TRUNC, as a shell's `>` does); 0 or the errno.
int PutWhole(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  const int err = errno;
  if (close(fd) != 0) return errno;
  return written ? 0 : err;
}

// What a new open of the path reads to its end, or "<errno N>".
std::string ReadWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<errno " + std::to_string(errno) + ">";
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return data;
}

// 0 when stat finds the path, else the errno; `st` gets what it found.
int StatErrno(const std::string& path, struct stat& st) {
  return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

class SpellingsMountTest : public MountedVaultTest {};

TEST_F(SpellingsMountTest, AFileRemovedUnderAnotherSpellingIsGoneAndMadeAnewAtOnce) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(PutWhole(At("b"), "old"), 0);
    struct stat st {};
    ASSERT_EQ(StatErrno(At("b"), st), 0);
    ASSERT_EQ(unlink(At("B").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(StatErrno(At("b"), st), ENOENT);
    ASSERT_EQ(StatErrno(At("b"), st), ENOENT);  // still gone when asked again
    ASSERT_EQ(PutWhole(At("b"), "old"), 0);
    ASSERT_EQ(StatErrno(At("b"), st), 0);
    ASSERT_EQ(unlink(At("B").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(PutWhole(At("b"), "new"), 0);  // made anew, not refused for the gone one
    EXPECT_EQ(ReadWhole(At("b")), "new");
    EXPECT_EQ(ReadWhole(At("B")), "new");
    ASSERT_EQ(unlink(At("b").c_str()), 0);
  }
}

// A program that read x reads it again after another file was renamed onto X: it reads the new
// file whole, not cut at the old one's size.
TEST_F(SpellingsMountTest, AFileReplacedUnderAnotherSpellingIsReadWhole) {
  const std::string before(800, 'o');
  const std::string after(1096, 'n');
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "in a folder" : "at the top");
    const std::string base = folder ? "dir/" : "";
    if (folder) {
      ASSERT_EQ(mkdir(At("dir").c_str(), 0700), 0);
    }
    ASSERT_EQ(PutWhole(At(base + "x"), before), 0);
    ASSERT_EQ(ReadWhole(At(base + "x")), before);
    ASSERT_EQ(PutWhole(At(base + "y"), after), 0);
    ASSERT_EQ(rename(At(base + "y").c_str(), At(base + "X").c_str()), 0) << std::strerror(errno);
    const std::string read = ReadWhole(At(base + "x"));
    EXPECT_EQ(read.size(), after.size());
    EXPECT_TRUE(read == after);
    struct stat st {};
    ASSERT_EQ(StatErrno(At(base + "x"), st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(after.size()));
    EXPECT_EQ(StatErrno(At(base + "y"), st), ENOENT);
  }
  // A folder renamed under another spelling: what was beneath it is no longer there.
  struct stat st {};
  ASSERT_EQ(StatErrno(At("dir/x"), st), 0);
  ASSERT_EQ(rename(At("DIR").c_str(), At("moved").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(StatErrno(At("dir/x"), st), ENOENT);
  EXPECT_EQ(ReadWhole(At("moved/X")), after);
}

// A folder made where a file was (and a file where a folder was) is what every spelling finds.
TEST_F(SpellingsMountTest, AnEntryMadeAnewUnderAnotherSpellingHasItsNewKind) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(PutWhole(At("E"), "file"), 0);
    struct stat st {};
    ASSERT_EQ(StatErrno(At("e"), st), 0);
    ASSERT_EQ(unlink(At("E").c_str()), 0);
    ASSERT_EQ(mkdir(At("E").c_str(), 0700), 0) << std::strerror(errno);
    ASSERT_EQ(StatErrno(At("e"), st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    DIR* listing = opendir(At("e").c_str());
    EXPECT_NE(listing, nullptr) << std::strerror(errno);
    if (listing != nullptr) closedir(listing);

    ASSERT_EQ(rmdir(At("E").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(PutWhole(At("E"), "file again"), 0);
    ASSERT_EQ(StatErrno(At("e"), st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadWhole(At("e")), "file again");
    ASSERT_EQ(unlink(At("e").c_str()), 0);
  }
}

// Every spelling is the one entry: the same number, and a change of size made under one is the
// size under the other at once.
TEST_F(SpellingsMountTest, EverySpellingShowsTheOneEntry) {
  ASSERT_EQ(PutWhole(At("Same"), "12345"), 0);
  struct stat lower {};
  struct stat upper {};
  ASSERT_EQ(StatErrno(At("same"), lower), 0);
  ASSERT_EQ(StatErrno(At("SAME"), upper), 0);
  EXPECT_EQ(lower.st_ino, upper.st_ino);
  EXPECT_EQ(lower.st_size, 5);

  for (const char* spelling : {"SAME", "same", "sAmE"}) {
    SCOPED_TRACE(spelling);
    const std::string longer = std::string(spelling) + " grew longer";
    ASSERT_EQ(PutWhole(At(spelling), longer), 0);
    for (const char* other : {"Same", "same", "SAME"}) {
      ASSERT_EQ(StatErrno(At(other), lower), 0);
      EXPECT_EQ(lower.st_size, static_cast<off_t>(longer.size())) << other;
      EXPECT_EQ(ReadWhole(At(other)), longer) << other;
    }
  }
  ASSERT_EQ(unlink(At("same").c_str()), 0);
}

// Passthrough names are the backing folder's own: "Case" and "case" are two files, and a change
// to one leaves the other, open or not, as it is.
class PassthroughSpellingsMountTest : public MountTest {
 protected:
  void SetUp() override {
    MountTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vault_ = std::make_unique<MountedVault>(root_, mountPoint_, true);
    vault_->Start();
    ASSERT_TRUE(vault_->WaitMounted());
  }
  void TearDown() override {
    vault_.reset();
    MountTest::TearDown();
  }
  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  std::unique_ptr<MountedVault> vault_;
};

TEST_F(PassthroughSpellingsMountTest, NamesDifferingInCaseAreDifferentEntries) {
  ASSERT_EQ(PutWhole(At("Case"), "upper"), 0);
  const int held = open(At("Case").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(PutWhole(At("case"), "lower"), 0);
  EXPECT_EQ(ReadWhole(At("Case")), "upper");
  EXPECT_EQ(ReadWhole(At("case")), "lower");

  EXPECT_EQ(unlink(At("case").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(ReadWhole(At("Case")), "upper");
  ASSERT_EQ(PutWhole(At("other"), "other"), 0);
  EXPECT_EQ(rename(At("other").c_str(), At("case").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(ReadWhole(At("case")), "other");
  EXPECT_EQ(ReadWhole(At("Case")), "upper");
  struct stat st {};
  ASSERT_EQ(fstat(held, &st), 0);
  EXPECT_EQ(st.st_size, 5);

  // A folder and a file differing in case only.
  ASSERT_EQ(mkdir(At("Dir").c_str(), 0700), 0);
  ASSERT_EQ(PutWhole(At("dir"), "file"), 0);
  EXPECT_EQ(rmdir(At("Dir").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(ReadWhole(At("dir")), "file");
  ASSERT_EQ(close(held), 0);
}

}  // namespace
}  // namespace tsn::test
