// The kernel's page cache over a real mount: an open keeps the pages of a file nothing changed
// (whatever happens to other files), and never keeps pages a change made elsewhere left behind. Each spelling of a name has a
// kernel inode of its own, so a change through one spelling must drop what another cached.
// Whether an open kept a file's pages shows in mincore right after it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/mount/posix/MountedVault.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

constexpr size_t kSize = 3 * (1u << 20) + 100;  // across chunk ends, with a partial last page

std::string Slurp(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<open failed>";
  std::string data;
  std::vector<char> buffer(1 << 20);
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
    data.append(buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  return data;
}

bool WriteAt(const std::string& path, const std::string& data, off_t offset, int flags = O_WRONLY) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = pwrite(fd, data.data(), data.size(), offset) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && written;
}

// Whether the pages an open found in the kernel's cache are those read before, kept: an open that
// drops them leaves none, while memory pressure on a busy machine may take back a few.
bool Kept(long resident, long pages) { return resident >= pages - pages / 16; }

// How many of the file's pages the kernel holds just after a new open of path; -1 on failure.
long ResidentAfterOpen(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  long resident = -1;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    const size_t length = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const long page = sysconf(_SC_PAGESIZE);
      const size_t pageSize = static_cast<size_t>(page);
      std::vector<unsigned char> pages((length + pageSize - 1) / pageSize);
      if (mincore(map, length, pages.data()) == 0) {
        resident = 0;
        for (const unsigned char bits : pages) resident += bits & 1;
      }
      munmap(map, length);
    }
  }
  close(fd);
  return resident;
}

class PageCacheMountTest : public MountedVaultTest {
 protected:
  // A file of kSize bytes at "Cached", read whole once so that its pages are in the cache.
  std::string MakeCachedFile() {
    std::string data = PatternBytes(kSize, 7);
    EXPECT_TRUE(WriteAt(At("Cached"), data, 0, O_WRONLY | O_CREAT | O_EXCL));
    EXPECT_TRUE(SameBytes(Slurp(At("Cached")), data));
    return data;
  }
};

TEST_F(PageCacheMountTest, AnUnchangedFileKeepsItsPagesAcrossOpens) {
  const std::string data = MakeCachedFile();
  const long pages = static_cast<long>((kSize + 4095) / 4096);
  EXPECT_TRUE(Kept(ResidentAfterOpen(At("Cached")), pages));
  EXPECT_TRUE(SameBytes(Slurp(At("Cached")), data));
  // Changes to other files, and to a folder whose name begins its own, leave these pages valid
  // and kept.
  ASSERT_TRUE(WriteAt(At("other"), "x", 0, O_WRONLY | O_CREAT));
  ASSERT_TRUE(WriteAt(At("other"), "yy", 1));
  ASSERT_EQ(truncate(At("other").c_str(), 1), 0);
  ASSERT_EQ(mkdir(At("Cach").c_str(), 0700), 0);
  ASSERT_EQ(rename(At("Cach").c_str(), At("Cach2").c_str()), 0);
  ASSERT_EQ(unlink(At("other").c_str()), 0);
  EXPECT_TRUE(Kept(ResidentAfterOpen(At("Cached")), pages));
  EXPECT_TRUE(SameBytes(Slurp(At("Cached")), data));
}

// A folder renamed or removed through one spelling takes the files beneath it along: the pages
// another spelling cached for a file of the old folder are not kept for the file made anew.
TEST_F(PageCacheMountTest, AFolderRenamedThroughAnotherSpellingDropsThePagesBeneathIt) {
  ASSERT_EQ(mkdir(At("Dir").c_str(), 0700), 0);
  const std::string old = PatternBytes(kSize, 13);
  ASSERT_TRUE(WriteAt(At("Dir/Cached"), old, 0, O_WRONLY | O_CREAT | O_EXCL));
  EXPECT_TRUE(SameBytes(Slurp(At("DIR/Cached")), old));
  const long pages = static_cast<long>((kSize + 4095) / 4096);
  ASSERT_TRUE(Kept(ResidentAfterOpen(At("DIR/Cached")), pages));

  // The new file comes in with its folder, so that no change names it by its path.
  ASSERT_EQ(mkdir(At("New").c_str(), 0700), 0);
  const std::string fresh = PatternBytes(kSize, 14);
  ASSERT_TRUE(WriteAt(At("New/Cached"), fresh, 0, O_WRONLY | O_CREAT | O_EXCL));
  ASSERT_EQ(rename(At("dir").c_str(), At("Gone").c_str()), 0);
  ASSERT_EQ(rename(At("New").c_str(), At("dir").c_str()), 0);
  EXPECT_TRUE(SameBytes(Slurp(At("DIR/Cached")), fresh));
}

// A file renamed while open and written through that open: a later open by its new name must
// not keep pages the write made stale. (The drive refuses to move an open file through another
// spelling than the open's, so the rename goes through the open's own.)
TEST_F(PageCacheMountTest, AWriteThroughAnOpenMadeBeforeARenameDropsTheNewNamesPages) {
  std::string data = MakeCachedFile();
  const int fd = open(At("Cached").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(At("Cached").c_str(), At("Moved").c_str()), 0);
  EXPECT_TRUE(SameBytes(Slurp(At("MOVED")), data));  // cached under another spelling
  const std::string patch = PatternBytes(3000, 15);
  ASSERT_EQ(pwrite(fd, patch.data(), patch.size(), 100), static_cast<ssize_t>(patch.size()));
  ASSERT_EQ(close(fd), 0);
  data.replace(100, patch.size(), patch);
  EXPECT_TRUE(SameBytes(Slurp(At("MOVED")), data));
}

TEST_F(PageCacheMountTest, AWriteThroughTheSameNameKeepsThePagesCurrent) {
  std::string data = MakeCachedFile();
  const std::string patch = PatternBytes(5000, 8);  // across a page end, inside the file
  ASSERT_TRUE(WriteAt(At("Cached"), patch, (1 << 20) - 2000));
  data.replace((1 << 20) - 2000, patch.size(), patch);
  EXPECT_TRUE(SameBytes(Slurp(At("Cached")), data));
  EXPECT_TRUE(SameBytes(Slurp(At("Cached")), data));
}

// Each row changes the file through another spelling of its name, or replaces it, and then
// reads it through the first spelling, whose pages were cached.
TEST_F(PageCacheMountTest, AChangeThroughAnotherSpellingIsNeverReadFromStalePages) {
  struct Row {
    const char* what;
    void (*change)(PageCacheMountTest& test, std::string& expected);
  };
  const Row rows[] = {
      {"write in place", [](PageCacheMountTest& t, std::string& expected) {
         const std::string patch = PatternBytes(3000, 9);
         ASSERT_TRUE(WriteAt(t.At("CACHED"), patch, 10));
         expected.replace(10, patch.size(), patch);
       }},
      {"truncate and grow", [](PageCacheMountTest& t, std::string& expected) {
         ASSERT_EQ(truncate(t.At("cached").c_str(), 4096), 0);
         ASSERT_EQ(truncate(t.At("cached").c_str(), static_cast<off_t>(kSize)), 0);
         expected = expected.substr(0, 4096) + std::string(kSize - 4096, '\0');
       }},
      {"emptied by O_TRUNC and rewritten", [](PageCacheMountTest& t, std::string& expected) {
         expected = PatternBytes(kSize, 10);
         ASSERT_TRUE(WriteAt(t.At("cACHED"), expected, 0, O_WRONLY | O_TRUNC));
       }},
      {"replaced by a rename", [](PageCacheMountTest& t, std::string& expected) {
         expected = PatternBytes(kSize, 11);
         ASSERT_TRUE(WriteAt(t.At("new"), expected, 0, O_WRONLY | O_CREAT | O_EXCL));
         ASSERT_EQ(rename(t.At("new").c_str(), t.At("CACHED").c_str()), 0);
       }},
      {"unlinked and made anew", [](PageCacheMountTest& t, std::string& expected) {
         expected = PatternBytes(kSize, 12);
         ASSERT_EQ(unlink(t.At("CACHED").c_str()), 0);
         ASSERT_TRUE(WriteAt(t.At("CACHED"), expected, 0, O_WRONLY | O_CREAT | O_EXCL));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string expected = MakeCachedFile();
    // The previous row's last release reaches the volume after close() returned and, when it
    // removes a hidden name, counts as a change: read again until the pages are kept.
    const long pages = static_cast<long>((kSize + 4095) / 4096);
    long resident = ResidentAfterOpen(At("Cached"));
    for (int retry = 0; retry < 50 && !Kept(resident, pages); ++retry) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(SameBytes(Slurp(At("Cached")), expected));
      resident = ResidentAfterOpen(At("Cached"));
    }
    ASSERT_TRUE(Kept(resident, pages)) << resident << " of " << pages;
    row.change(*this, expected);
    EXPECT_TRUE(SameBytes(Slurp(At("Cached")), expected));
    ASSERT_EQ(unlink(At("Cached").c_str()), 0);
  }
}

}  // namespace
}  // namespace tsn::test
