// A mounted vault at the limits a POSIX program meets: a full backing disk, names and paths
// longer than the volume holds, a size past the backing volume's largest file, and the times an
// open file reports while it is being changed.
#include <fcntl.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using namespace std::chrono_literals;

int Errno(int result) { return result == 0 ? 0 : errno; }

// Writes `data` in pieces of `piece` bytes until done or a write takes nothing; the bytes taken,
// with the errno of a failed write in `error` (0 when none failed).
size_t WriteUntilRefused(int fd, const std::string& data, size_t piece, int& error) {
  size_t accepted = 0;
  error = 0;
  while (accepted < data.size()) {
    const ssize_t put = write(fd, data.data() + accepted, std::min(piece, data.size() - accepted));
    if (put <= 0) {
      error = put < 0 ? errno : 0;
      break;
    }
    accepted += static_cast<size_t>(put);
  }
  return accepted;
}

// The whole content of a file, or the errno of the open or read that failed.
struct Content {
  std::string data;
  int error = 0;
};

Content ReadBack(const std::string& path) {
  Content content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      content.error = errno;
      break;
    }
    if (got == 0) break;
    content.data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return content;
}

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// The attributes of a path or descriptor asked of the volume, not of the kernel's cache.
struct statx FreshStat(int dirFd, const char* path, int flags) {
  struct statx st {};
  EXPECT_EQ(statx(dirFd, path, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &st), 0) << errno;
  return st;
}

int64_t Nanoseconds(const statx_timestamp& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

class PosixLimitsMountTest : public MountTest {
 protected:
  void TearDown() override {
    Unmount();
    MountTest::TearDown();
  }

  void Mount() {
    vault_ = std::make_unique<MountedVault>(root_, mountPoint_);
    vault_->Start();
    ASSERT_TRUE(vault_->WaitMounted());
  }
  void Unmount() {
    if (!vault_) return;
    EXPECT_EQ(vault_->Stop(), 0);
    vault_.reset();
  }

  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  std::unique_ptr<MountedVault> vault_;
};

// The backing folder on a tmpfs of 8 MiB, filled until little is left.
class FullDiskMountTest : public PosixLimitsMountTest {
 protected:
  void SetUp() override {
    PosixLimitsMountTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    disk_ = dir_.Native() + "/small";
    ASSERT_EQ(mkdir(disk_.c_str(), 0700), 0);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0) {
      const int error = errno;
      disk_.clear();
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(error)
                   << "): the full-disk tests need a small backing disk";
    }
    root_ = ToUtf16(disk_ + "/vault");
    ASSERT_EQ(mkdir(ToUtf8(root_).c_str(), 0700), 0);
    Mount();
  }

  void TearDown() override {
    Unmount();
    if (!disk_.empty()) {
      EXPECT_EQ(umount2(disk_.c_str(), MNT_DETACH), 0) << errno;
    }
    PosixLimitsMountTest::TearDown();
  }

  uint64_t FreeBytes() const {
    struct statvfs st {};
    EXPECT_EQ(statvfs(disk_.c_str(), &st), 0);
    return uint64_t{st.f_bavail} * st.f_frsize;
  }

  // Fills the disk beside the vault until about `leave` bytes are free (none: until it is full).
  void FillTo(uint64_t leave) {
    const int fd = open((disk_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'f');
    for (;;) {
      const uint64_t free = FreeBytes();
      if (free <= leave) break;
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), free - leave));
      if (write(fd, block.data(), piece) <= 0) break;
    }
    close(fd);
  }

  // Closes `fd` (which may report the disk full), reads back exactly `accepted` from `path` and
  // removes it.
  void CloseAndExpectAccepted(int fd, const std::string& path, const std::string& accepted) {
    const int closed = Errno(close(fd));
    EXPECT_TRUE(closed == 0 || closed == ENOSPC) << closed;
    const Content back = ReadBack(path);
    EXPECT_EQ(back.error, 0);
    EXPECT_TRUE(SameBytes(back.data, accepted));
    ASSERT_EQ(unlink(path.c_str()), 0);
  }

  std::string disk_;
};

// A write that cannot be kept fails with ENOSPC or stops short, never claims the full count; the
// close and an fsync report the disk as full (never as an I/O error); every byte a write
// accepted reads back, and nothing else.
TEST_F(FullDiskMountTest, AWriteTheDiskCannotHoldFailsAndWhatWasAcceptedStays) {
  const std::string data = PatternBytes(900000, 7);
  const struct {
    const char* name;
    size_t piece;
    bool fsync;
  } cases[] = {
      {"one write", data.size(), false},
      {"one write, fsync", data.size(), true},
      {"64 KiB pieces", 64 * 1024, false},
      {"4 KiB pieces, fsync", 4096, true},
  };
  FillTo(600000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = At("big");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << errno;
    int writeError = 0;
    const size_t accepted = WriteUntilRefused(fd, data, c.piece, writeError);
    EXPECT_LT(accepted, data.size()) << "the disk has no room for all of it";
    EXPECT_TRUE(writeError == 0 || writeError == ENOSPC) << writeError;
    if (c.fsync) {
      const int synced = Errno(fsync(fd));
      EXPECT_TRUE(synced == 0 || synced == ENOSPC) << synced;
    }
    CloseAndExpectAccepted(fd, path, data.substr(0, accepted));
  }
}

// A file written in order near a full disk: the space reserved ahead of it, which the disk does
// not have, never refuses a write that fits, and what was accepted reads back.
TEST_F(FullDiskMountTest, AnAppendNearAFullDiskTakesWhatFits) {
  const std::string data = PatternBytes(4 << 20, 11);
  FillTo(5 << 19);  // 2.5 MiB
  const std::string path = At("appended");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << errno;
  int writeError = 0;
  const size_t accepted = WriteUntilRefused(fd, data, 256 * 1024, writeError);
  EXPECT_TRUE(writeError == 0 || writeError == ENOSPC) << writeError;
  EXPECT_GE(accepted, size_t{2} << 20) << "writes that fit were refused";
  EXPECT_LT(accepted, data.size());
  CloseAndExpectAccepted(fd, path, data.substr(0, accepted));
}

// Making entries on a full disk: a file (its header), a long name's shell and its meta file, a
// rename to a long name; each fails with ENOSPC and leaves what was there.
TEST_F(FullDiskMountTest, MakingEntriesOnAFullDiskIsENOSPC) {
  const int fd = open(At("kept").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "kept", 4), 4);
  ASSERT_EQ(close(fd), 0);
  FillTo(0);
  const std::string longName(180, 'L');  // stored as a shell folder with a meta file

  EXPECT_EQ(Errno(open(At("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0 ? -1 : 0),
            ENOSPC);
  EXPECT_EQ(Errno(mkdir(At(longName).c_str(), 0700)), ENOSPC);
  EXPECT_EQ(Errno(open(At(longName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0 ? -1 : 0),
            ENOSPC);
  EXPECT_EQ(Errno(rename(At("kept").c_str(), At(longName).c_str())), ENOSPC);
  EXPECT_EQ(ReadBack(At("kept")).data, "kept");
  struct stat st {};
  EXPECT_EQ(Errno(stat(At("new").c_str(), &st)), ENOENT);
  EXPECT_EQ(Errno(stat(At(longName).c_str(), &st)), ENOENT);
}

// A name longer than the volume holds is refused where it is made and where it is looked up; it
// never becomes an entry that cannot be listed or removed.
TEST_F(PosixLimitsMountTest, ANameOverTheLimitIsNeverMade) {
  Mount();
  ASSERT_EQ(mkdir(At("dir").c_str(), 0700), 0);
  const std::string name = "dir/" + std::string(300, 'x');
  EXPECT_EQ(Errno(open(At(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0 ? -1 : 0),
            ENAMETOOLONG);
  EXPECT_EQ(Errno(mkdir(At(name).c_str(), 0700)), ENAMETOOLONG);
  EXPECT_EQ(Errno(unlink(At(name).c_str())), ENAMETOOLONG);
  EXPECT_EQ(Errno(rmdir(At(name).c_str())), ENAMETOOLONG);
  EXPECT_EQ(Errno(truncate(At(name).c_str(), 0)), ENAMETOOLONG);
  EXPECT_EQ(List(At("dir")), (std::set<std::string>{".", ".."}));
  EXPECT_EQ(Errno(rmdir(At("dir").c_str())), 0);
}

// Folders nested until the backing path passes the system's limit: the level that cannot be
// made is refused as too long, and every level made before works.
TEST_F(PosixLimitsMountTest, ADeepTreeEndsWithENAMETOOLONG) {
  Mount();
  const std::string name(127, 'n');
  std::vector<int> levels{open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(levels.back(), 0);
  int error = 0;
  while (levels.size() < 64) {
    if (mkdirat(levels.back(), name.c_str(), 0700) != 0) {
      error = errno;
      break;
    }
    const int next = openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << "level " << levels.size() << " errno " << errno;
    levels.push_back(next);
  }
  EXPECT_EQ(error, ENAMETOOLONG) << "at level " << levels.size();
  EXPECT_GT(levels.size(), 10u);

  const int deepest = levels.back();
  const int fd = openat(deepest, "f", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << errno;
  ASSERT_EQ(write(fd, "deep", 4), 4);
  char back[8] = {};
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 4);
  EXPECT_STREQ(back, "deep");
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(FreshStat(deepest, "f", 0).stx_size, 4u);
  EXPECT_EQ(unlinkat(deepest, "f", 0), 0);
  for (size_t i = levels.size() - 1; i > 0; --i) {
    close(levels[i]);
    EXPECT_EQ(unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR), 0) << "level " << i;
  }
  close(levels[0]);
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));
}

// Growing a file past the largest file of the backing volume fails with EFBIG and changes
// nothing, by path, through a descriptor and by a write far out.
TEST_F(PosixLimitsMountTest, AGrowthPastTheBackingVolumesLimitIsEFBIG) {
  constexpr off_t kHuge = 999999999999999;
  {
    const std::string probe = ToUtf8(root_) + "/probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const bool taken = ftruncate(fd, kHuge) == 0;
    close(fd);
    ASSERT_EQ(unlink(probe.c_str()), 0);
    if (taken) GTEST_SKIP() << "the backing file system holds files of " << kHuge << " bytes";
  }
  Mount();
  const std::string path = At("f");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  EXPECT_EQ(Errno(ftruncate(fd, kHuge)), EFBIG);
  EXPECT_EQ(pwrite(fd, "x", 1, kHuge - 1), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(FreshStat(fd, "", AT_EMPTY_PATH).stx_size, 5u);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(Errno(truncate(path.c_str(), kHuge)), EFBIG);
  EXPECT_EQ(FreshStat(AT_FDCWD, path.c_str(), 0).stx_size, 5u);
  EXPECT_EQ(ReadBack(path).data, "hello");
}

// While a file is open, a write or a size change shows in its times at once; after the last
// close the file keeps the time of its last change, not that of the close.
TEST_F(PosixLimitsMountTest, AnOpenFileReportsItsLastChangeAndKeepsIt) {
  Mount();
  const std::string path = At("t");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "a", 1), 1);
  std::this_thread::sleep_for(50ms);

  const int64_t beforeWrite = Now();
  ASSERT_EQ(write(fd, "b", 1), 1);
  struct statx st = FreshStat(fd, "", AT_EMPTY_PATH);
  EXPECT_GE(Nanoseconds(st.stx_mtime), beforeWrite);
  EXPECT_GE(Nanoseconds(st.stx_ctime), beforeWrite);
  std::this_thread::sleep_for(50ms);

  const int64_t beforeTruncate = Now();
  ASSERT_EQ(ftruncate(fd, 10), 0);
  st = FreshStat(fd, "", AT_EMPTY_PATH);
  EXPECT_GE(Nanoseconds(st.stx_mtime), beforeTruncate);
  EXPECT_GE(Nanoseconds(st.stx_ctime), beforeTruncate);
  const int64_t changed = Nanoseconds(st.stx_mtime);
  std::this_thread::sleep_for(50ms);

  const int64_t beforeClose = Now();
  ASSERT_EQ(close(fd), 0);
  std::this_thread::sleep_for(50ms);
  st = FreshStat(AT_FDCWD, path.c_str(), 0);
  EXPECT_EQ(st.stx_size, 10u);
  EXPECT_EQ(Nanoseconds(st.stx_mtime) / 100, changed / 100) << "the last change, in FILETIME units";
  EXPECT_LT(Nanoseconds(st.stx_mtime), beforeClose);
}

// The mount's process with a soft limit of open files set here (the hard one stays: a lowered
// hard limit could not be raised again); the limit the process had is restored after the mount
// has gone. The files a test holds open on the volume count twice in this process: the test's
// descriptor and the mount's backing file.
class OpenFileLimitMountTest : public PosixLimitsMountTest {
 protected:
  void SetUp() override {
    PosixLimitsMountTest::SetUp();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
  }
  void TearDown() override {
    for (const int fd : held_) close(fd);
    held_.clear();
    Unmount();
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved_), 0) << errno;
    PosixLimitsMountTest::TearDown();
  }

  void SetSoftLimit(rlim_t soft) {
    const rlimit limit{soft, saved_.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << errno;
  }

  // Files of `count` in folder `folder`, file i holding i + 1 bytes, made through the volume;
  // the mount is restarted after, so that nothing of them is held or remembered.
  void MakeFiles(const std::string& folder, int count) {
    Mount();
    ASSERT_EQ(mkdir(At(folder).c_str(), 0700), 0);
    for (int i = 0; i < count; ++i) {
      const std::string path = At(folder + "/f" + std::to_string(i));
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << errno;
      ASSERT_EQ(write(fd, std::string(static_cast<size_t>(i) + 1, 'x').data(), i + 1), i + 1);
      ASSERT_EQ(close(fd), 0);
    }
    Unmount();
  }

  // Holds descriptors of /dev/null until the process may open none, then lets `free` go. The
  // mount may close a descriptor of the request it has just answered after the answer reached
  // the test: the process counts as full only when three tries 20 ms apart found nothing free.
  void LeaveFree(size_t free) {
    for (int quietTries = 0; quietTries < 3;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        held_.push_back(fd);
        quietTries = 0;
        continue;
      }
      ASSERT_EQ(errno, EMFILE);
      ++quietTries;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(held_.size(), free);
    for (size_t i = 0; i < free; ++i) {
      close(held_.back());
      held_.pop_back();
    }
  }

  // The names of a folder with their sizes, or the errno of the listing or a stat that failed.
  struct Listing {
    std::map<std::string, off_t> sizes;
    int error = 0;
  };
  static Listing ListSizes(const std::string& folder) {
    Listing listing;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {{}, errno};
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        listing.error = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) {
        listing.error = errno;
        break;
      }
      listing.sizes[name] = st.st_size;
    }
    closedir(dir);
    return listing;
  }

  rlimit saved_{};
  std::vector<int> held_;
};

// With no descriptor left to the mount, an open, a listing and a stat fail with EMFILE: never
// access denied, an empty listing or a size of 0, and nothing of it is remembered once
// descriptors are free again.
TEST_F(OpenFileLimitMountTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer's type check reads memory through a descriptor of its own: with
  // none left it reports a fault that is not there and ends the mount's threads under the test.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  constexpr int kFiles = 40;
  ASSERT_NO_FATAL_FAILURE(MakeFiles("d", kFiles));
  Mount();
  SetSoftLimit(256);  // after the mount has raised it: as a mount under a hard limit of 256
  struct stat st {};
  ASSERT_EQ(stat(At("d/f1").c_str(), &st), 0);  // looked up: the open below asks only the mount

  ASSERT_NO_FATAL_FAILURE(LeaveFree(0));
  EXPECT_EQ(Errno(stat(At("d/f2").c_str(), &st)), EMFILE) << "not a size of 0";
  ASSERT_NO_FATAL_FAILURE(LeaveFree(1));  // the test's own descriptor: the mount gets none
  EXPECT_EQ(open(At("d/f1").c_str(), O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EMFILE) << "not access denied";
  Listing listing = ListSizes(At("d"));
  EXPECT_EQ(listing.error, EMFILE) << "not an empty listing";
  EXPECT_TRUE(listing.sizes.empty());
  ASSERT_NO_FATAL_FAILURE(LeaveFree(2));  // the folder opens, its files do not
  listing = ListSizes(At("d"));
  EXPECT_EQ(listing.error, EMFILE) << "not sizes of 0";

  for (const int fd : held_) close(fd);
  held_.clear();
  listing = ListSizes(At("d"));
  EXPECT_EQ(listing.error, 0);
  ASSERT_EQ(listing.sizes.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(listing.sizes["f" + std::to_string(i)], i + 1) << i;
  }
}

// The mount raises the soft limit of open files to the hard one: with a login's 1024, 1500
// files held open on the volume (3000 descriptors of this process) still leave room to open,
// list and size every file.
TEST_F(OpenFileLimitMountTest, TheMountRaisesItsLimitForThousandsOfOpenFiles) {
  constexpr int kFiles = 1500;
  if (saved_.rlim_max < 4096) GTEST_SKIP() << "the hard limit of open files is below 4096";
  SetSoftLimit(1024);
  Mount();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved_.rlim_max);
  ASSERT_EQ(mkdir(At("many").c_str(), 0700), 0);
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = At("many/f" + std::to_string(i));
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << i << ": errno " << errno;
    held_.push_back(fd);
    ASSERT_EQ(write(fd, std::string(static_cast<size_t>(i % 97) + 1, 'y').data(), i % 97 + 1),
              i % 97 + 1);
  }
  const int extra = open(At("many/f0").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(extra, 0) << errno;
  if (extra >= 0) close(extra);
  const Listing listing = ListSizes(At("many"));
  EXPECT_EQ(listing.error, 0);
  ASSERT_EQ(listing.sizes.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(listing.sizes.at("f" + std::to_string(i)), i % 97 + 1) << i;
  }
}

// Six writers make small files under a limit of 256 open files (as a mount under a hard limit
// of 256): the files closed through the drive wait for their disk sync with their backing files
// open, and the mount keeps those to its share, so no create, write or close runs out of
// descriptors while the writers' own files leave room.
TEST_F(OpenFileLimitMountTest, ManySmallFilesUnderASmallLimitNeverRunOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  constexpr int kWriters = 6;
  constexpr int kFiles = 500;
  Mount();
  SetSoftLimit(256);  // after the mount has raised it
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  std::vector<int> lastErrno(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    const std::string folder = "w" + std::to_string(w);
    ASSERT_EQ(mkdir(At(folder).c_str(), 0700), 0) << errno;
    writers.emplace_back([&, w, folder] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string path = At(folder + "/f" + std::to_string(i));
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
          ++failures[w];
          lastErrno[w] = errno;
          continue;
        }
        const std::string data(static_cast<size_t>(i % 61) + 1, 'z');
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
          ++failures[w];
          lastErrno[w] = errno;
        }
        if (close(fd) != 0) {
          ++failures[w];
          lastErrno[w] = errno;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(failures[w], 0) << "writer " << w << ": errno " << lastErrno[w];
  }
  const Listing listing = ListSizes(At("w3"));
  EXPECT_EQ(listing.error, 0);
  ASSERT_EQ(listing.sizes.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(listing.sizes.at("f" + std::to_string(i)), i % 61 + 1) << i;
  }
}

}  // namespace
}  // namespace tsn::test
