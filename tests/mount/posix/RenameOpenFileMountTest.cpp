// Renames of files that are open, checked on a real mount: the handles keep reaching their own
// file's bytes and size, and a rename that replaces an open target succeeds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/mount/posix/MountedVault.h"

namespace tsn::test {
namespace {

class RenameOpenFileMountTest : public MountedVaultTest {
 protected:
  static std::string LongName(const std::string& stem) { return stem + std::string(150, 'q'); }

  int Create(const std::string& relative) {
    return open(At(relative).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  int Open(const std::string& relative) { return open(At(relative).c_str(), O_RDWR | O_CLOEXEC); }
  int Rename(const std::string& from, const std::string& to) {
    return rename(At(from).c_str(), At(to).c_str());
  }
};

std::string ReadOpenFile(int fd) {
  char buffer[64] = {};
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  return got < 0 ? std::string("<error>") : std::string(buffer, static_cast<size_t>(got));
}

// A rename under another letter case replaces an open file; the kernel still knows the old name,
// and a later rename onto it must not fail for want of the file it would hide.
TEST_F(RenameOpenFileMountTest, ARenameOntoANameWhoseOpenFileWasReplacedSucceeds) {
  for (const bool longName : {false, true}) {
    SCOPED_TRACE(longName ? "long name" : "short name");
    const std::string first = longName ? LongName("lOng") : "first";
    const std::string second = longName ? LongName("LoNG") : "second";
    const int moved = Create(first);
    ASSERT_GE(moved, 0);
    ASSERT_EQ(pwrite(moved, "moved", 5, 0), 5);
    const int replaced = Create("b");
    ASSERT_GE(replaced, 0);
    ASSERT_EQ(pwrite(replaced, "replaced", 8, 0), 8);
    ASSERT_EQ(Rename(first, "B"), 0) << std::strerror(errno);
    ASSERT_EQ(Rename("B", second), 0) << std::strerror(errno);
    EXPECT_EQ(Rename(second, "b"), 0) << std::strerror(errno);
    const int reopened = Open("b");
    ASSERT_GE(reopened, 0);
    EXPECT_EQ(ReadOpenFile(reopened), "moved");
    EXPECT_EQ(ReadOpenFile(moved), "moved");
    EXPECT_EQ(ReadOpenFile(replaced), "replaced");
    for (const int fd : {moved, replaced, reopened}) EXPECT_EQ(close(fd), 0);
    ASSERT_EQ(unlink(At("b").c_str()), 0);
  }
}

}  // namespace
}  // namespace tsn::test
