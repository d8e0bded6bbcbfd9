// Changes of names around open files, checked on a real mount. Every spelling of a name is one
// entry, and a change under any spelling goes through: each open descriptor keeps its own file's
// size, bytes and times whatever becomes of its names. Each check runs right after the change,
// while the kernel still holds what it was told, and again after the kernel's attribute timeout,
// when it asks the drive anew.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "tests/mount/posix/MountedVault.h"

namespace tsn::test {
namespace {

// Past the 1 s for which the kernel keeps what the drive said about a name or a file.
void PastAttributeTimeout() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

std::string ReadOpenFile(int fd) {
  char buffer[64] = {};
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  return got < 0 ? std::string("<error>") : std::string(buffer, static_cast<size_t>(got));
}

// The size fstat gives, or -errno.
long long SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -errno;
}

class RenameOpenFileMountTest : public MountedVaultTest {
 protected:
  static std::string LongName(const std::string& stem) { return stem + std::string(150, 'q'); }

  // A new file holding data, left open for reading and writing.
  int Create(const std::string& relative, const std::string& data) {
    const int fd = open(At(relative).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
      close(fd);
      return -1;
    }
    return fd;
  }
  bool Put(const std::string& relative, const std::string& data) {
    const int fd = Create(relative, data);
    return fd >= 0 && close(fd) == 0;
  }
  int Open(const std::string& relative, int flags = O_RDWR) {
    return open(At(relative).c_str(), flags | O_CLOEXEC);
  }
  // What a new open of the name reads, or "<missing>".
  std::string ReadByName(const std::string& relative) {
    const int fd = Open(relative, O_RDONLY);
    if (fd < 0) return "<missing>";
    std::string data = ReadOpenFile(fd);
    close(fd);
    return data;
  }
  // 0, or the errno of a failed rename.
  int Rename(const std::string& from, const std::string& to) {
    return rename(At(from).c_str(), At(to).c_str()) == 0 ? 0 : errno;
  }
  int Unlink(const std::string& relative) { return unlink(At(relative).c_str()) == 0 ? 0 : errno; }
  // The names a listing of the folder gives, "." and ".." left out.
  std::set<std::string> Names(const std::string& relative) {
    std::set<std::string> names;
    DIR* dir = opendir(At(relative).c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }
  time_t ModifiedAt(const std::string& relative) {
    struct stat st {};
    return stat(At(relative).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
  }
};

// A program saves by renaming a new file onto another spelling of a file another one holds open.
TEST_F(RenameOpenFileMountTest, ARenameOntoAFileOpenUnderAnotherSpellingReplacesItAndTheOpenKeepsItsFile) {
  for (const bool longName : {false, true}) {
    SCOPED_TRACE(longName ? "long name" : "short name");
    const std::string spelling = longName ? LongName("notes") : "notes";
    const std::string other = longName ? LongName("NOTES") : "NOTES";
    const int held = Create(spelling, "held notes");
    ASSERT_GE(held, 0);
    ASSERT_TRUE(Put("saved", "new"));

    EXPECT_EQ(Rename("saved", other), 0);
    for (const bool waited : {false, true}) {
      SCOPED_TRACE(waited ? "after the timeout" : "at once");
      if (waited) PastAttributeTimeout();
      EXPECT_EQ(SizeOf(held), 10);
      EXPECT_EQ(ReadOpenFile(held), "held notes");
      EXPECT_EQ(ReadByName(spelling), "new");
      EXPECT_EQ(ReadByName(other), "new");
      EXPECT_EQ(ReadByName("saved"), "<missing>");
    }
    // Times set through the descriptor are its own file's.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(futimens(held, times), 0) << std::strerror(errno);
    EXPECT_NE(ModifiedAt(other), 1000000000);
    PastAttributeTimeout();
    EXPECT_NE(ModifiedAt(spelling), 1000000000);

    ASSERT_EQ(close(held), 0);
    ASSERT_EQ(Unlink(other), 0);
  }
}

TEST_F(RenameOpenFileMountTest, AnOpenFileKeepsItsOwnFileThroughChangesOfEitherSpelling) {
  {
    SCOPED_TRACE("replaced under another spelling");
    const int held = Create("x", "held");
    ASSERT_GE(held, 0);
    ASSERT_TRUE(Put("y", "first"));
    EXPECT_EQ(Rename("y", "X"), 0);
    EXPECT_EQ(SizeOf(held), 4);
    EXPECT_EQ(ReadOpenFile(held), "held");
    EXPECT_EQ(ReadByName("x"), "first");
    PastAttributeTimeout();
    EXPECT_EQ(SizeOf(held), 4);
    EXPECT_EQ(ReadByName("X"), "first");
    ASSERT_EQ(close(held), 0);
    ASSERT_EQ(Unlink("x"), 0);
  }
  {
    SCOPED_TRACE("moved away under another spelling, its name taken by another file");
    const int held = Create("m", "held");
    ASSERT_GE(held, 0);
    EXPECT_EQ(Rename("M", "moved"), 0);
    ASSERT_TRUE(Put("other", "other bytes"));
    EXPECT_EQ(Rename("other", "m"), 0);
    ASSERT_EQ(pwrite(held, "H", 1, 0), 1);
    EXPECT_EQ(SizeOf(held), 4);
    EXPECT_EQ(ReadOpenFile(held), "Held");
    EXPECT_EQ(ReadByName("MOVED"), "Held");
    EXPECT_EQ(ReadByName("M"), "other bytes");
    PastAttributeTimeout();
    EXPECT_EQ(SizeOf(held), 4);
    EXPECT_EQ(ReadByName("moved"), "Held");
    ASSERT_EQ(close(held), 0);
    ASSERT_EQ(Unlink("moved"), 0);
    ASSERT_EQ(Unlink("m"), 0);
  }
  {
    SCOPED_TRACE("open under two spellings, replaced");
    const int lower = Create("t", "target");
    ASSERT_GE(lower, 0);
    const int upper = Open("T");
    ASSERT_GE(upper, 0);
    ASSERT_TRUE(Put("s", "source"));
    EXPECT_EQ(Rename("s", "t"), 0);
    EXPECT_EQ(ReadByName("T"), "source");
    EXPECT_EQ(SizeOf(lower), 6);
    EXPECT_EQ(ReadOpenFile(upper), "target");
    PastAttributeTimeout();
    EXPECT_EQ(SizeOf(upper), 6);
    EXPECT_EQ(ReadByName("t"), "source");
    ASSERT_EQ(close(upper), 0);
    ASSERT_EQ(close(lower), 0);
    ASSERT_EQ(Unlink("t"), 0);
  }
  {
    SCOPED_TRACE("unlinked under another spelling while open");
    const int held = Create("u", "unlinked");
    ASSERT_GE(held, 0);
    EXPECT_EQ(Unlink("U"), 0);
    EXPECT_EQ(ReadByName("u"), "<missing>");
    ASSERT_TRUE(Put("U", "made anew"));
    EXPECT_EQ(SizeOf(held), 8);
    EXPECT_EQ(ReadOpenFile(held), "unlinked");
    ASSERT_EQ(ftruncate(held, 3), 0);
    EXPECT_EQ(SizeOf(held), 3);
    EXPECT_EQ(ReadByName("u"), "made anew");
    PastAttributeTimeout();
    EXPECT_EQ(SizeOf(held), 3);
    ASSERT_EQ(close(held), 0);
    ASSERT_EQ(Unlink("u"), 0);
  }
}

// A program that saves by renaming a new file over its own open file.
TEST_F(RenameOpenFileMountTest, ARenameOntoAnOpenFileOfTheSameSpellingKeepsTheOpenOnItsFile) {
  const int held = Create("Doc", "old text");
  ASSERT_GE(held, 0);
  ASSERT_TRUE(Put("Doc.tmp", "new"));
  ASSERT_EQ(Rename("Doc.tmp", "Doc"), 0);
  PastAttributeTimeout();
  EXPECT_EQ(SizeOf(held), 8);
  EXPECT_EQ(ReadOpenFile(held), "old text");
  EXPECT_EQ(ReadByName("Doc"), "new");
  EXPECT_EQ(ReadByName("doc"), "new");
  ASSERT_EQ(close(held), 0);
}

TEST_F(RenameOpenFileMountTest, AChangeOfCaseOnlyOfAnOpenFileGoesThrough) {
  const int held = Create("case", "cased");
  ASSERT_GE(held, 0);
  ASSERT_EQ(Rename("case", "CASE"), 0);
  PastAttributeTimeout();
  EXPECT_EQ(SizeOf(held), 5);
  ASSERT_EQ(pwrite(held, "C", 1, 0), 1);
  EXPECT_EQ(ReadByName("case"), "Cased");
  EXPECT_EQ(ReadByName("CASE"), "Cased");

  // Opened through the new spelling's own name, renamed from a third one.
  const int upper = Open("CASE");
  ASSERT_GE(upper, 0);
  struct stat st {};
  ASSERT_EQ(stat(At("cASE").c_str(), &st), 0);
  EXPECT_EQ(Rename("cASE", "CaSe"), 0);
  EXPECT_EQ(SizeOf(upper), 5);
  EXPECT_EQ(ReadOpenFile(upper), "Cased");
  ASSERT_EQ(close(upper), 0);
  ASSERT_EQ(close(held), 0);
  EXPECT_EQ(ReadByName("CASE"), "Cased");
  const std::set<std::string> names = Names("");
  EXPECT_EQ(names, (std::set<std::string>{"CaSe"}));
}

TEST_F(RenameOpenFileMountTest, FoldersHoldingOpensMoveUnderAnySpelling) {
  ASSERT_EQ(mkdir(At("Dir").c_str(), 0700), 0);
  const int held = Create("Dir/file", "inside");
  ASSERT_GE(held, 0);
  EXPECT_EQ(Rename("dir", "Away"), 0);
  EXPECT_EQ(ReadByName("Dir/file"), "<missing>");
  EXPECT_EQ(Rename("Away", "AWAY"), 0);
  EXPECT_EQ(ReadByName("away/FILE"), "inside");
  ASSERT_TRUE(Put("loose", "loose"));
  EXPECT_EQ(Rename("loose", "away/file"), 0);
  EXPECT_EQ(SizeOf(held), 6);
  EXPECT_EQ(ReadOpenFile(held), "inside");
  EXPECT_EQ(ReadByName("away/FILE"), "loose");
  PastAttributeTimeout();
  EXPECT_EQ(SizeOf(held), 6);

  // A folder open itself, under another spelling.
  ASSERT_EQ(mkdir(At("empty").c_str(), 0700), 0);
  const int folder = open(At("EMPTY").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(Rename("empty", "gone"), 0);
  struct stat st {};
  EXPECT_EQ(stat(At("empty").c_str(), &st) == 0 ? 0 : errno, ENOENT);
  ASSERT_EQ(fstat(folder, &st), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(close(folder), 0);
  EXPECT_EQ(rmdir(At("GONE").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(close(held), 0);
  EXPECT_EQ(Rename("away", "Back"), 0);
  EXPECT_EQ(ReadByName("back/file"), "loose");
}

}  // namespace
}  // namespace tsn::test
