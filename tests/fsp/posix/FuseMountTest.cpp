// The FUSE bridge on a real mount: an in-memory file system driven through ordinary system calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/driver/FspAdapter.h"
#include "platform/Utf.h"
#include "platform/fsp/FileTime.h"
#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"
#include "tests/fsp/posix/AllocationFaults.h"
#include "tests/fsp/posix/MemoryFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

using Clock = std::chrono::steady_clock;

using test::FuseCanMount;
using test::IsMounted;
using test::List;

// flags adds to write-only: by default the file is created and emptied, while O_APPEND or O_TRUNC
// alone need the file to exist already. Returns 0 only when one write call took every byte,
// otherwise the errno of the step that failed.
int WriteFile(const std::string& path, const std::string& data, int flags = O_CREAT | O_TRUNC) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0600);
  // errno is returned before any other call can change it.
  if (fd < 0) return errno;
  const ssize_t written = write(fd, data.data(), data.size());
  // errno is read before close, so close cannot replace it.
  const int err = written == static_cast<ssize_t>(data.size()) ? 0 : errno;
  close(fd);
  return err;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Maps 0 to 0 and any other result to the current errno; calls that fail some other way are mapped
// to 0 or -1 first, as the O_EXCL open below does.
int Errno(int result) { return result == 0 ? 0 : errno; }

// Starts a process whose working folder is `folder` and returns once it runs there. The child
// execs at once, so it keeps none of this process's descriptors (among them /dev/fuse).
pid_t SpawnSleeperIn(const std::string& folder) {
  int ready[2];
  // Both ends close on exec, so the parent's read sees end of file as soon as the child has exec'd
  // or exited.
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    // The child's working folder inside the mount keeps the mount busy while sleep runs; the test
    // kills it when done.
    if (chdir(folder.c_str()) == 0) execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio flushes of the forked copy of the test program.
    _exit(1);
  }
  // The parent's own write end must go, otherwise the read below would never see end of file.
  close(ready[1]);
  char byte;
  // Retries only on EINTR; end of file returns 0 and ends the loop.
  while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);  // end of file: the child has exec'd (or failed)
  return child;
}

// Each test gets a fresh temporary folder with a "mnt" folder mounted over memory_ and served by a
// dispatcher with 4 workers; TearDown unmounts it. A null fileSystem_ after Mount means the test
// is skipped.
class FuseMountTest : public testing::Test {
 protected:
  void SetUp() override {
    mountPoint_ = dir_.Native() + "/mnt";
    ASSERT_EQ(mkdir(mountPoint_.c_str(), 0700), 0);
    // Mount reports success with fileSystem_ still null where FUSE cannot mount, so the skip comes
    // after this check.
    ASSERT_EQ(Mount(memory_, mountPoint_, &fileSystem_), STATUS_SUCCESS);
    if (fileSystem_ == nullptr) GTEST_SKIP() << skipReason_;
    ASSERT_EQ(FspFileSystemStartDispatcher(fileSystem_, 4), STATUS_SUCCESS);
  }

  void TearDown() override { Unmount(); }

  // Creates and mounts a file system; a mount that fails where FUSE cannot mount at all leaves
  // *out null and a reason to skip.
  NTSTATUS Mount(test::MemoryFileSystem& memory, const std::string& at, FSP_FILE_SYSTEM** out) {
    const FSP_FSCTL_VOLUME_PARAMS params = Fsp::FileSystemHost::VolumeParams(0);
    FSP_FILE_SYSTEM* fileSystem = nullptr;
    NTSTATUS status = FspFileSystemCreate(FSP_FSCTL_DISK_DEVICE_NAME, &params, memory.Interface(), &fileSystem);
    if (!NT_SUCCESS(status)) return status;
    // Every MemoryFileSystem callback finds its instance through UserContext, so memory must
    // outlive the file system.
    fileSystem->UserContext = &memory;
    std::u16string mountPoint = ToUtf16(at);
    status = FspFileSystemSetMountPointEx(fileSystem, mountPoint.data(), nullptr);
    // The half-made file system is deleted before deciding between a skip and an error.
    if (!NT_SUCCESS(status)) {
      FspFileSystemDelete(fileSystem);
      // Only a host where FUSE cannot mount at all turns a failure into a skip; elsewhere the
      // status is returned, which the tests on taken or missing mount points check.
      if (!FuseCanMount()) {
        skipReason_ = "FUSE cannot mount here (/dev/fuse missing or not usable)";
        return STATUS_SUCCESS;
      }
      return status;
    }
    *out = fileSystem;
    return STATUS_SUCCESS;
  }

  void Unmount() {
    // Safe to call twice: tests that unmount early are unmounted again by TearDown.
    if (fileSystem_ == nullptr) return;
    // Stops the workers first, then takes the mount point away, then frees the file system.
    FspFileSystemStopDispatcher(fileSystem_);
    FspFileSystemRemoveMountPoint(fileSystem_);
    FspFileSystemDelete(fileSystem_);
    fileSystem_ = nullptr;
  }

  std::string In(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  test::TempDir dir_;
  std::string mountPoint_;
  std::string skipReason_;
  // Declared after dir_ and destroyed before it; TearDown has already deleted the file system that
  // points at it.
  test::MemoryFileSystem memory_;
  FSP_FILE_SYSTEM* fileSystem_ = nullptr;
};

TEST_F(FuseMountTest, FilesAndFoldersWorkThroughSystemCalls) {
  // A new volume lists only "." and "..".
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));

  ASSERT_EQ(mkdir(In("docs").c_str(), 0700), 0);
  ASSERT_EQ(WriteFile(In("docs/a.txt"), "hello"), 0);
  // Paths reach the file system in backslash form from the root.
  EXPECT_EQ(memory_.FileData(u"\\docs\\a.txt"), "hello");
  EXPECT_EQ(ReadFile(In("docs/a.txt")), "hello");

  ASSERT_EQ(WriteFile(In("docs/a.txt"), " world", O_APPEND), 0);
  EXPECT_EQ(ReadFile(In("docs/a.txt")), "hello world");
  // O_TRUNC without O_CREAT empties the existing file before "new" is written.
  ASSERT_EQ(WriteFile(In("docs/a.txt"), "new", O_TRUNC), 0);
  EXPECT_EQ(memory_.FileData(u"\\docs\\a.txt"), "new");
  ASSERT_EQ(truncate(In("docs/a.txt").c_str(), 10), 0);
  // Growing 3 bytes to 10 pads with 7 zero bytes.
  EXPECT_EQ(memory_.FileData(u"\\docs\\a.txt"), std::string("new") + std::string(7, '\0'));

  struct stat st {};
  ASSERT_EQ(stat(In("docs/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 10);
  // Files show as owned by the user running the test.
  EXPECT_EQ(st.st_uid, getuid());
  ASSERT_EQ(stat(In("docs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stat(In("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(List(In("docs")), (std::set<std::string>{".", "..", "a.txt"}));
  const int fd = open(In("docs/a.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fsync(fd), 0);
  // fsync reaches the file system's Flush.
  EXPECT_GE(memory_.flushCalls.load(), 1);
  EXPECT_EQ(close(fd), 0);

  EXPECT_EQ(Errno(mkdir(In("docs").c_str(), 0700)), EEXIST);
  // open returns a descriptor, so its result is mapped to 0 or -1 before Errno.
  EXPECT_EQ(Errno(open(In("docs/a.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600) >= 0 ? 0 : -1),
            EEXIST);
}

TEST_F(FuseMountTest, RenamesAndRemovesEntries) {
  ASSERT_EQ(mkdir(In("d").c_str(), 0700), 0);
  ASSERT_EQ(WriteFile(In("d/f"), "x"), 0);
  ASSERT_EQ(WriteFile(In("g"), "y"), 0);

  ASSERT_EQ(rename(In("d/f").c_str(), In("d/f2").c_str()), 0);
  EXPECT_TRUE(memory_.Exists(u"\\d\\f2"));
  EXPECT_FALSE(memory_.Exists(u"\\d\\f"));
  // Renaming onto an existing file replaces it.
  ASSERT_EQ(rename(In("g").c_str(), In("d/f2").c_str()), 0);  // replaces
  EXPECT_EQ(memory_.FileData(u"\\d\\f2"), "y");
  // Moving a folder rewrites the paths of everything below it: \d\f2 becomes \e\f2.
  ASSERT_EQ(rename(In("d").c_str(), In("e").c_str()), 0);  // a folder with its content
  EXPECT_EQ(memory_.FileData(u"\\e\\f2"), "y");

  ASSERT_EQ(WriteFile(In("h"), "z"), 0);
  // RENAME_NOREPLACE onto an existing target fails with EEXIST.
  EXPECT_EQ(Errno(static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, In("h").c_str(), AT_FDCWD,
                                           In("e/f2").c_str(), RENAME_NOREPLACE))), EEXIST);
  // RENAME_EXCHANGE is refused with EINVAL.
  EXPECT_EQ(Errno(static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, In("h").c_str(), AT_FDCWD,
                                           In("e/f2").c_str(), RENAME_EXCHANGE))), EINVAL);

  EXPECT_EQ(Errno(rmdir(In("e").c_str())), ENOTEMPTY);
  EXPECT_EQ(Errno(unlink(In("e").c_str())), EISDIR);
  // A file removed while open stays readable through its descriptor.
  const int fd = open(In("e/f2").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The name goes at once, but the open descriptor's context still shares the node, so pread below
  // still reads 'y'.
  ASSERT_EQ(unlink(In("e/f2").c_str()), 0);
  EXPECT_FALSE(memory_.Exists(u"\\e\\f2"));
  char byte = 0;
  EXPECT_EQ(pread(fd, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'y');
  close(fd);
  ASSERT_EQ(rmdir(In("e").c_str()), 0);
  EXPECT_FALSE(memory_.Exists(u"\\e"));

  // The file system ignored the delete: the caller is told.
  ASSERT_EQ(WriteFile(In("undeletable"), "k"), 0);
  // MemoryFileSystem keeps names ending in "undeletable"; the bridge reports that as EACCES.
  EXPECT_EQ(Errno(unlink(In("undeletable").c_str())), EACCES);
  EXPECT_TRUE(memory_.Exists(u"\\undeletable"));

  // Hard links, symbolic links and special files are all refused with EPERM.
  EXPECT_EQ(Errno(link(In("h").c_str(), In("h2").c_str())), EPERM);
  EXPECT_EQ(Errno(symlink("h", In("h3").c_str())), EPERM);
  EXPECT_EQ(Errno(mknod(In("fifo").c_str(), S_IFIFO | 0600, 0)), EPERM);
}

TEST_F(FuseMountTest, NamesWindowsCannotHoldAreRefused) {
  // Characters Windows forbids in names, a control character, and the last two names, whose bytes
  // the bridge rejects.
  const char* const names[] = {"a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\\b",
                               "tab\tname", "bad\xff" "utf8", "over\xc0\xaflong"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteFile(In(name), "x"), EINVAL);
    EXPECT_EQ(Errno(mkdir(In(name).c_str(), 0700)), EINVAL);
  }
  // Every refusal comes before the file system is called.
  EXPECT_EQ(memory_.createCalls.load(), 0);
  // Names that look odd but are fine on Windows pass.
  EXPECT_EQ(WriteFile(In("with space and ünïcode 文件"), "x"), 0);
  EXPECT_EQ(memory_.FileData(u"\\with space and ünïcode 文件"), "x");
}

// Names Windows takes for a device or changes (a dot or a space at the end) are refused the same
// way for a new entry: a create, a folder, the target of a rename. Names close to them pass.
TEST_F(FuseMountTest, NamesWindowsTakesForDevicesOrChangesAreRefusedForNewEntries) {
  ASSERT_EQ(WriteFile(In("source"), "s"), 0);
  // Taken after "source" is made, so only creates from the loop would count.
  const int before = memory_.createCalls.load();
  for (const char* name : {"con", "NUL.txt", "aux.c", "Com1", "lpt9.tar.gz", "prn .txt",
                           "COM\xC2\xB9", "trailing.", "trailing ", "..."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteFile(In(name), "x"), EINVAL);
    EXPECT_EQ(Errno(mkdir(In(name).c_str(), 0700)), EINVAL);
    // Each rename fails, so "source" stays in place for the next name and for the rename at the
    // end.
    EXPECT_EQ(Errno(rename(In("source").c_str(), In(name).c_str())), EINVAL);
  }
  EXPECT_EQ(memory_.createCalls.load(), before);
  // Near misses pass: a longer stem, a suffix after the stem, a name with a space or dot at the
  // start.
  for (const char* name : {"console", "nul_", "auxiliary.c", "com10", "a.b", " lead", ".hidden"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteFile(In(name), "x"), 0);
  }
  // Starting with "COM" alone does not make a device name.
  EXPECT_EQ(rename(In("source").c_str(), In("COMMON.txt").c_str()), 0);
}

// Longer names than the volume holds are refused by every call that takes a name, look-ups
// included, as ENAMETOOLONG; 255 UTF-16 units (765 bytes of UTF-8 here) still pass.
TEST_F(FuseMountTest, NamesLongerThanTheVolumeAllowsAreTooLong) {
  // 256 ASCII characters are 256 UTF-16 units, one over the limit.
  const std::string overlong(256, 'n');
  ASSERT_EQ(WriteFile(In("short"), "x"), 0);
  ASSERT_EQ(mkdir(In("dir").c_str(), 0700), 0);
  EXPECT_EQ(WriteFile(In(overlong), "x"), ENAMETOOLONG);
  EXPECT_EQ(Errno(mkdir(In(overlong).c_str(), 0700)), ENAMETOOLONG);
  EXPECT_EQ(Errno(rename(In("short").c_str(), In(overlong).c_str())), ENAMETOOLONG);
  // A too-long last segment is refused inside a subfolder as well.
  EXPECT_EQ(Errno(rename(In("short").c_str(), In("dir/" + overlong).c_str())), ENAMETOOLONG);
  EXPECT_EQ(Errno(unlink(In(overlong).c_str())), ENAMETOOLONG);
  EXPECT_EQ(Errno(rmdir(In(overlong).c_str())), ENAMETOOLONG);
  EXPECT_EQ(Errno(truncate(In(overlong).c_str(), 0)), ENAMETOOLONG);
  struct stat st {};
  // A too-long name is refused even as a folder in the middle of a path being looked up.
  EXPECT_EQ(Errno(stat(In(overlong + "/below").c_str(), &st)), ENAMETOOLONG);
  EXPECT_EQ(memory_.createCalls.load(), 2);  // "short" and "dir" only
  // The failed rename into "dir" left it empty.
  EXPECT_EQ(Errno(rmdir(In("dir").c_str())), 0) << "nothing was made inside";

  std::string longest;
  // Each character here is one UTF-16 unit and three bytes of UTF-8.
  for (int i = 0; i < 255; ++i) longest += "文";
  ASSERT_EQ(WriteFile(In(longest), "y"), 0);
  EXPECT_EQ(ReadFile(In(longest)), "y");
  EXPECT_EQ(List(mountPoint_).count(longest), 1u);
  // One more ASCII letter makes 256 units, one over.
  EXPECT_EQ(WriteFile(In(longest + "a"), "y"), ENAMETOOLONG);
  EXPECT_EQ(Errno(unlink(In(longest).c_str())), 0);
  struct statvfs volume {};
  ASSERT_EQ(statvfs(mountPoint_.c_str(), &volume), 0);
  // The reported limit counts UTF-16 units, not bytes.
  EXPECT_EQ(volume.f_namemax, 255u);
}

// Write-back hooks that always fail; the cases below expect ENOSPC and EIO from them.
NTSTATUS FailWriteBackDiskFull(FSP_FILE_SYSTEM*, PVOID) { return STATUS_DISK_FULL; }
NTSTATUS FailWriteBackIo(FSP_FILE_SYSTEM*, PVOID) { return STATUS_IO_DEVICE_ERROR; }

// Each close(2) of a descriptor that changed its file asks for the write-back and returns its
// failure; a descriptor that changed nothing closes without it.
TEST_F(FuseMountTest, CloseReportsAFailedWriteBack) {
  ASSERT_EQ(WriteFile(In("f"), "data"), 0);
  const struct {
    sys::FspFileWriteBack writeBack;
    int expected;
  } cases[] = {{FailWriteBackDiskFull, ENOSPC}, {FailWriteBackIo, EIO}, {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Installed before the opens, so it governs both closes of this round.
    sys::FspSetFileWriteBack(fileSystem_, c.writeBack);
    const int reader = open(In("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Errno(close(reader)), 0) << "nothing written through it";
    const int writer = open(In("f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "more", 4), 4);
    // The write-back failure comes back from close(2) itself.
    EXPECT_EQ(Errno(close(writer)), c.expected);
  }
}

TEST_F(FuseMountTest, TimesOwnerAndVolume) {
  ASSERT_EQ(WriteFile(In("t"), "x"), 0);
  // times[0] is the access time and times[1] the write time; the stored write time must equal
  // FileTimeFromUnix of 1600000000 s and 500 ns.
  const timespec times[2] = {{1000000000, 0}, {1600000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, In("t").c_str(), times, 0), 0);
  EXPECT_EQ(memory_.LastWriteTime(u"\\t"), sys::FileTimeFromUnix(1600000000, 500));
  // UTIME_OMIT changes only the access time; the stat below checks that the write time survived.
  const timespec keepWrite[2] = {{2000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, In("t").c_str(), keepWrite, 0), 0);
  struct stat st {};
  ASSERT_EQ(stat(In("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);

  EXPECT_EQ(chmod(In("t").c_str(), 0644), 0);
  EXPECT_EQ(chown(In("t").c_str(), getuid(), getgid()), 0);
  // Giving the file to another user is refused with EPERM, while chmod and a chown to one's own
  // ids succeed.
  EXPECT_EQ(Errno(chown(In("t").c_str(), getuid() + 1, static_cast<gid_t>(-1))), EPERM);

  struct statvfs volume {};
  ASSERT_EQ(statvfs(mountPoint_.c_str(), &volume), 0);
  EXPECT_EQ(volume.f_frsize, 4096u);
  // 1 GiB and 512 MiB in 4096-byte blocks: 262144 blocks in all, 131072 free.
  EXPECT_EQ(volume.f_blocks, (1ull << 30) / 4096);
  EXPECT_EQ(volume.f_bavail, (1ull << 29) / 4096);
}

TEST_F(FuseMountTest, ExceptionsInCallbacksBecomeErrors) {
  // MemoryFileSystem's Create throws std::bad_alloc for this name and std::runtime_error for the
  // next; they come back as ENOMEM and EIO.
  EXPECT_EQ(WriteFile(In("throw-alloc"), "x"), ENOMEM);
  EXPECT_EQ(WriteFile(In("throw-error"), "x"), EIO);
  EXPECT_EQ(WriteFile(In("fine"), "x"), 0);  // the volume goes on serving
}

// Memory running out at any step after the file system made the file: the open fails with
// ENOMEM or goes through, and either way nothing stays open once the caller closed what it got.
TEST_F(FuseMountTest, AnOpenThatRunsOutOfMemoryLeavesNothingOpen) {
  // Contexts already open before the loop; each step must come back to this count.
  const int before = memory_.openContexts.load();
  int refused = 0;
  // Step N creates "alloc-fault-N", whose Create arms a failure of the N-th allocation after it,
  // so steps 1 to 16 move the failure through the work that follows the create.
  for (int step = 1; step <= 16; ++step) {
    SCOPED_TRACE(step);
    const std::string name = In("alloc-fault-" + std::to_string(step));
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      EXPECT_EQ(errno, ENOMEM);
      ++refused;
    } else {
      ASSERT_EQ(close(fd), 0);
    }
    // Disarms whether or not it fired, so an unfired fault cannot hit a later step or test.
    test::DisarmAllocationFault();
    // The kernel's release comes after close returns.
    for (int i = 0; i < 400 && memory_.openContexts.load() != before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(memory_.openContexts.load(), before);
    // A context closed twice, or closed without ever being handed out, would show here.
    EXPECT_EQ(memory_.unknownCloses.load(), 0);
    unlink(name.c_str());  // the file exists whether or not its open went through
  }
  // At least one step must fail, otherwise the fault was never reached.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(WriteFile(In("fine"), "x"), 0);
}

TEST_F(FuseMountTest, LargeDirectoriesAreListedAcrossPages) {
  std::set<std::string> expected = {".", ".."};
  // 400 entries of 94 bytes each; the test expects them to span more than one ReadDirectory call.
  for (int i = 0; i < 400; ++i) {
    char name[128];
    // Three-digit numbers make each name distinct.
    std::snprintf(name, sizeof name, "%03d-%s", i, std::string(90, 'n').c_str());
    ASSERT_EQ(WriteFile(In(name), ""), 0);
    expected.insert(name);
  }
  // Reset after the creates, so only the listing's calls are counted.
  memory_.readDirectoryCalls = 0;
  EXPECT_EQ(List(mountPoint_), expected);
  EXPECT_GE(memory_.readDirectoryCalls.load(), 2);
}

TEST_F(FuseMountTest, LargeReadsAndWritesAreNotSplitIntoSmallRequests) {
  const std::string data(4 << 20, 'r');
  ASSERT_EQ(WriteFile(In("big"), data), 0);
  // A 4 MiB write reaches the file system in pieces of exactly 1 MiB.
  EXPECT_EQ(memory_.largestWrite.load(), 1u << 20);  // writes arrive in whole 1 MiB pieces
  memory_.readCalls = 0;
  memory_.largestRead = 0;
  const int fd = open(In("big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string chunk(1 << 20, '\0');
  size_t total = 0;
  for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;) total += static_cast<size_t>(got);
  close(fd);
  EXPECT_EQ(total, data.size());
  // At least one read request of 512 KiB or more.
  EXPECT_GE(memory_.largestRead.load(), 512u << 10);
  EXPECT_LE(memory_.readCalls.load(), 12);  // 32 requests of 128 KiB without the raised limits
}

TEST_F(FuseMountTest, StopFromAnotherThreadIsPromptWhileFilesAreHeldOpen) {
  ASSERT_EQ(WriteFile(In("held"), "data"), 0);
  const int held = open(In("held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // Releases travel after close(2) returns: wait until only the held open is left.
  for (const auto until = Clock::now() + std::chrono::seconds(2);
       memory_.openContexts.load() != 1 && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child sits in the mount as its working folder, keeping the mount busy while it is stopped.
  const pid_t child = SpawnSleeperIn(mountPoint_);
  ASSERT_GT(child, 0);

  const auto start = Clock::now();
  // The stop runs on another thread and is joined at once; the time taken is checked below.
  std::thread stopper([&] { FspFileSystemStopDispatcher(fileSystem_); });
  stopper.join();
  const auto stopped = Clock::now() - start;
  EXPECT_LT(stopped, std::chrono::seconds(10));  // hang guards, not speed checks
  EXPECT_EQ(memory_.dispatcherStopped.load(), 1);
  // An explicit stop ends the dispatcher with STATUS_CANCELLED.
  EXPECT_EQ(fileSystem_->DispatcherResult, STATUS_CANCELLED);

  FspFileSystemRemoveMountPoint(fileSystem_);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  // Removing the mount point takes the mount away even with the child still inside it.
  EXPECT_FALSE(IsMounted(mountPoint_));
  FspFileSystemStopDispatcher(fileSystem_);  // again: harmless, nothing delivered twice
  EXPECT_EQ(memory_.dispatcherStopped.load(), 1);
  Unmount();
  EXPECT_EQ(memory_.openContexts.load(), 1);  // the held file: closing it is the file system's

  char byte = 0;
  EXPECT_EQ(pread(held, &byte, 1, 0), -1);  // the connection is gone: no hang
  close(held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(FuseMountTest, ExternalUnmountEndsTheDispatcherNormally) {
  ASSERT_EQ(WriteFile(In("f"), "x"), 0);
  // An external unmount: the dispatcher should end by itself with STATUS_SUCCESS.
  const std::string command = "fusermount3 -u '" + mountPoint_ + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Polls for up to 5 seconds in steps of 10 ms.
  while (memory_.dispatcherStopped.load() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(memory_.dispatcherStopped.load(), 1);
  EXPECT_EQ(fileSystem_->DispatcherResult, STATUS_SUCCESS);
  // A stop after the dispatcher ended changes neither the count nor the result.
  FspFileSystemStopDispatcher(fileSystem_);
  EXPECT_EQ(memory_.dispatcherStopped.load(), 1);
  EXPECT_EQ(fileSystem_->DispatcherResult, STATUS_SUCCESS);
  Unmount();
  EXPECT_FALSE(IsMounted(mountPoint_));
}

// A lazy unmount with a file still open ends the connection when that file closes; the kernel
// then answers the workers' reads with ENODEV or, now and then, ECONNABORTED. Either is the
// normal end of a volume that is no longer mounted, not a failure of the drive.
TEST_F(FuseMountTest, ALazyUnmountEndsTheDispatcherNormallyWhenTheLastFileCloses) {
  // Each later round gets a fresh MemoryFileSystem, kept in this vector until the test ends.
  std::vector<std::unique_ptr<test::MemoryFileSystem>> memories;
  test::MemoryFileSystem* memory = &memory_;
  // Repeated 60 times, since which of the two errors the workers see varies from run to run.
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      Unmount();
      memories.push_back(std::make_unique<test::MemoryFileSystem>());
      memory = memories.back().get();
      ASSERT_EQ(Mount(*memory, mountPoint_, &fileSystem_), STATUS_SUCCESS);
      ASSERT_NE(fileSystem_, nullptr);
      ASSERT_EQ(FspFileSystemStartDispatcher(fileSystem_, 4), STATUS_SUCCESS);
    }
    const int held = open(In("held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    const std::string command = "fusermount3 -u -z '" + mountPoint_ + "'";
    // The lazy unmount detaches the mount while held is still open.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The held descriptor still writes after the detach.
    ASSERT_EQ(write(held, "x", 1), 1);
    // Closing the last open file ends the connection and, with it, the dispatcher.
    close(held);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (memory->dispatcherStopped.load() == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(memory->dispatcherStopped.load(), 1);
    ASSERT_EQ(fileSystem_->DispatcherResult, STATUS_SUCCESS);
  }
}

// Two concurrent stops: one end is delivered, the result is STATUS_CANCELLED, and a stopped file
// system refuses a new dispatcher.
TEST_F(FuseMountTest, StopsFromTwoThreadsAtOnceDeliverOneEnd) {
  std::thread first([&] { FspFileSystemStopDispatcher(fileSystem_); });
  std::thread second([&] { FspFileSystemStopDispatcher(fileSystem_); });
  first.join();
  second.join();
  EXPECT_EQ(memory_.dispatcherStopped.load(), 1);
  EXPECT_EQ(fileSystem_->DispatcherResult, STATUS_CANCELLED);
  EXPECT_EQ(FspFileSystemStartDispatcher(fileSystem_, 2), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(FuseMountTest, MountPointsThatAreTakenMissingOrFilesAreRefused) {
  test::MemoryFileSystem other;
  FSP_FILE_SYSTEM* second = nullptr;
  // The fixture already mounts there, so a second mount collides.
  EXPECT_EQ(Mount(other, mountPoint_, &second), STATUS_OBJECT_NAME_COLLISION);
  // A missing last folder and a missing folder above it give different statuses.
  EXPECT_EQ(Mount(other, dir_.Native() + "/missing", &second), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Mount(other, dir_.Native() + "/missing/deeper", &second), STATUS_OBJECT_PATH_NOT_FOUND);
  ASSERT_EQ(WriteFile(dir_.Native() + "/plain", "x"), 0);
  // A plain file cannot be a mount point.
  EXPECT_EQ(Mount(other, dir_.Native() + "/plain", &second), STATUS_NOT_A_DIRECTORY);
  // Every Mount above failed, so second was never written.
  EXPECT_EQ(second, nullptr);
}

TEST_F(FuseMountTest, AMountNeverServedIsRemovedCleanly) {
  // Frees the mount point for a mount that will never be served.
  Unmount();
  test::MemoryFileSystem other;
  FSP_FILE_SYSTEM* second = nullptr;
  ASSERT_EQ(Mount(other, mountPoint_, &second), STATUS_SUCCESS);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(IsMounted(mountPoint_));
  FspFileSystemStopDispatcher(second);  // nothing started: nothing to stop
  FspFileSystemRemoveMountPoint(second);
  FspFileSystemDelete(second);
  EXPECT_FALSE(IsMounted(mountPoint_));
  // No dispatcher ran, so none reported its end.
  EXPECT_EQ(other.dispatcherStopped.load(), 0);

  // A dispatcher needs a mounted volume.
  const FSP_FSCTL_VOLUME_PARAMS params = Fsp::FileSystemHost::VolumeParams(0);
  // Created but never given a mount point.
  ASSERT_EQ(FspFileSystemCreate(FSP_FSCTL_DISK_DEVICE_NAME, &params, other.Interface(), &second), STATUS_SUCCESS);
  EXPECT_EQ(FspFileSystemStartDispatcher(second, 1), STATUS_INVALID_DEVICE_REQUEST);
  FspFileSystemDelete(second);
}

// A query answers look-ups by name instead of an open and a close.
NTSTATUS AnswerOnlyVirtual(FSP_FILE_SYSTEM*, PWSTR fileName, FSP_FSCTL_FILE_INFO* info) {
  // Answers "\" as a folder and "\virtual" as a 77-byte file; every other name is not found, files
  // that really exist included.
  const std::u16string name(fileName);
  *info = {};
  if (name == u"\\") {
    info->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return STATUS_SUCCESS;
  }
  if (name != u"\\virtual") return STATUS_OBJECT_NAME_NOT_FOUND;
  info->FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  info->FileSize = 77;
  return STATUS_SUCCESS;
}

TEST_F(FuseMountTest, AnInstalledQueryAnswersLookUps) {
  // "real" exists in memory_, but only the query answers look-ups once installed.
  ASSERT_EQ(WriteFile(In("real"), "x"), 0);
  sys::FspSetFileInfoQuery(fileSystem_, AnswerOnlyVirtual);
  const int before = memory_.openCalls.load();
  struct stat st {};
  ASSERT_EQ(stat(In("virtual").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 77);
  EXPECT_EQ(Errno(stat(In("other").c_str(), &st)), ENOENT);
  // No open reached the file system: the query alone answered both look-ups.
  EXPECT_EQ(memory_.openCalls.load(), before);
}

TEST_F(FuseMountTest, DebugOutputGoesToTheGivenHandle) {
  Unmount();
  int log[2];
  // Non-blocking, so the single read below returns what was logged instead of waiting for more.
  ASSERT_EQ(pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
  // The descriptor's number is passed as the handle.
  FspDebugLogSetHandle(reinterpret_cast<HANDLE>(intptr_t{log[1]}));
  test::MemoryFileSystem other;
  ASSERT_EQ(Mount(other, mountPoint_, &fileSystem_), STATUS_SUCCESS);
  ASSERT_NE(fileSystem_, nullptr);
  // Turns on every debug bit.
  fileSystem_->DebugLog = 0xFFFFFFFF;
  ASSERT_EQ(FspFileSystemStartDispatcher(fileSystem_, 2), STATUS_SUCCESS);
  ASSERT_EQ(mkdir(In("logged").c_str(), 0700), 0);
  Unmount();
  // Resets the handle before the pipe is closed, so later tests do not log into it.
  FspDebugLogSetHandle(reinterpret_cast<HANDLE>(intptr_t{-1}));
  std::string output(65536, '\0');
  // One read of up to 64 KiB; the whole log of this short mount is expected to fit.
  const ssize_t got = read(log[0], output.data(), output.size());
  close(log[0]);
  close(log[1]);
  ASSERT_GT(got, 0);
  output.resize(static_cast<size_t>(got));
  // Each logged request appears as its operation, path and result on one line.
  EXPECT_NE(output.find("[fsp] mkdir /logged -> 0\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace tsn
