// Files and folders of a mounted vault driven with ordinary system calls and tools: sizes across
// the first chunk's end, sparse writes, deletion while open, folders, long and case-varied names,
// times, the volume size, big listings, many closes, an unmount with unwritten data, a whole tree
// copied in with tar, and a backing folder that shows none of it in plain.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using namespace std::chrono_literals;
constexpr size_t kBufferMiB = 1u << 20;
constexpr char kMarker[] = "TsnPlainMarker";

std::string ErrnoText(const char* what) { return std::string("<") + what + " errno " + std::to_string(errno) + ">"; }

std::string ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoText("open");
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      close(fd);
      return ErrnoText("read");
    }
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return data;
}

std::string PreadAll(int fd, off_t offset, size_t length) {
  std::string data(length, '\0');
  const ssize_t got = pread(fd, data.data(), length, offset);
  if (got < 0) return ErrnoText("pread");
  data.resize(static_cast<size_t>(got));
  return data;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool PutFile(const std::string& path, const std::string& data, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data);
  return close(fd) == 0 && written;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Every name and every file's bytes below a folder, checked for a text.
std::vector<std::string> PlacesHolding(const std::string& root, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (entry.path().filename().string().find(text) != std::string::npos) found.push_back(path);
    if (entry.is_regular_file() && ReadAll(path).find(text) != std::string::npos) {
      found.push_back(path + " (content)");
    }
  }
  return found;
}

class VaultFileOpsMountTest : public MountTest {
 protected:
  void TearDown() override {
    vault_.reset();
    MountTest::TearDown();
    if (!memoryRoot_.empty()) std::filesystem::remove_all(memoryRoot_);
  }

  // Puts the backing folder in memory where there is a memory file system, for tests that make
  // many entries or many closes: they test the volume, not the disk.
  void UseMemoryRoot() {
    char folder[] = "/dev/shm/tsn-test-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    memoryRoot_ = folder;
    root_ = ToUtf16(memoryRoot_);
  }

  void Mount(bool passthrough = false) {
    vault_ = std::make_unique<MountedVault>(root_, mountPoint_, passthrough);
    vault_->Start();
    ASSERT_TRUE(vault_->WaitMounted());
  }
  void Unmount() {
    ASSERT_TRUE(vault_);
    EXPECT_EQ(vault_->Stop(), 0);
    vault_.reset();
  }

  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }
  std::string Backing() const { return ToUtf8(root_); }

  std::unique_ptr<MountedVault> vault_;
  std::string memoryRoot_;
};

TEST_F(VaultFileOpsMountTest, WriteAppendAndTruncateAcrossTheFirstChunksEnd) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    Mount(passthrough);
    const std::string path = At("grow.bin");
    std::string expected = PatternBytes(kBufferMiB - 10, 1);
    ASSERT_TRUE(PutFile(path, expected));
    const std::string tail = PatternBytes(20, 2);
    ASSERT_TRUE(PutFile(path, tail, O_WRONLY | O_APPEND));
    expected += tail;
    EXPECT_EQ(SizeOf(path), static_cast<off_t>(kBufferMiB + 10));
    EXPECT_TRUE(SameBytes(ReadAll(path), expected));

    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "XYZWV", 5, kBufferMiB - 3), 5);
    expected.replace(kBufferMiB - 3, 5, "XYZWV");
    EXPECT_EQ(PreadAll(fd, kBufferMiB - 4, 7), expected.substr(kBufferMiB - 4, 7));
    ASSERT_EQ(ftruncate(fd, kBufferMiB + 2), 0);
    expected.resize(kBufferMiB + 2);
    EXPECT_TRUE(SameBytes(PreadAll(fd, 0, 2 * kBufferMiB), expected));
    ASSERT_EQ(close(fd), 0);
    ASSERT_EQ(truncate(path.c_str(), 3), 0);
    ASSERT_EQ(truncate(path.c_str(), 2 * kBufferMiB + 1), 0);
    expected = expected.substr(0, 3) + std::string(2 * kBufferMiB - 2, '\0');
    EXPECT_TRUE(SameBytes(ReadAll(path), expected));
    ASSERT_TRUE(PutFile(path, "short"));  // O_TRUNC empties it first
    EXPECT_EQ(ReadAll(path), "short");
    Unmount();
    Mount(passthrough);
    EXPECT_EQ(ReadAll(path), "short");
    ASSERT_EQ(unlink(path.c_str()), 0);
    Unmount();
  }
}

TEST_F(VaultFileOpsMountTest, SparseWritesReadAsZeros) {
  Mount();
  const std::string path = At("sparse");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const off_t far = 5 * kBufferMiB + 7;
  ASSERT_EQ(pwrite(fd, "end", 3, far), 3);
  ASSERT_EQ(pwrite(fd, "mid", 3, 2 * kBufferMiB), 3);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, far + 3);
  ASSERT_EQ(close(fd), 0);
  std::string expected(far + 3, '\0');
  expected.replace(far, 3, "end");
  expected.replace(2 * kBufferMiB, 3, "mid");
  EXPECT_TRUE(SameBytes(ReadAll(path), expected));
  Unmount();
  Mount();
  EXPECT_TRUE(SameBytes(ReadAll(path), expected));
  // Its holes take no space, and it says so (du, cp --sparse and tar -S go by the blocks): about
  // the one whole chunk written, not its full size. A file written whole takes its size.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GT(st.st_blocks, 0);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 2 * kBufferMiB) << "size " << st.st_size;
  const std::string dense = At("dense");
  const std::string data(3 * kBufferMiB + 5, 'd');
  ASSERT_TRUE(PutFile(dense, data));
  ASSERT_EQ(stat(dense.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_blocks) * 512, 3 * kBufferMiB + 4096);
}

TEST_F(VaultFileOpsMountTest, AFileUnlinkedWhileOpenStaysReadableThroughItsDescriptor) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    Mount(passthrough);
    const std::string path = At("doomed");
    ASSERT_TRUE(PutFile(path, "still here"));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));
    EXPECT_EQ(PreadAll(fd, 0, 100), "still here");
    ASSERT_EQ(pwrite(fd, "STILL", 5, 0), 5);
    EXPECT_EQ(PreadAll(fd, 0, 100), "STILL here");
    EXPECT_EQ(close(fd), 0);
    // The name is free again.
    ASSERT_TRUE(PutFile(path, "new"));
    EXPECT_EQ(ReadAll(path), "new");
    ASSERT_EQ(unlink(path.c_str()), 0);
    Unmount();
  }
}

TEST_F(VaultFileOpsMountTest, FoldersAreMadeAndRemovedOnlyWhenEmpty) {
  Mount();
  ASSERT_EQ(mkdir(At("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(At("a/b").c_str(), 0700), 0);
  EXPECT_EQ(mkdir(At("a").c_str(), 0700), -1);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_TRUE(PutFile(At("a/b/file"), "f"));
  EXPECT_EQ(rmdir(At("a").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(rmdir(At("a/b/file").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(unlink(At("a/b").c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  ASSERT_EQ(unlink(At("a/b/file").c_str()), 0);
  ASSERT_EQ(rmdir(At("a/b").c_str()), 0);
  ASSERT_EQ(rmdir(At("a").c_str()), 0);
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));
  EXPECT_TRUE(std::filesystem::is_empty(Backing()));
}

// Names whose encrypted form is too long for one name are stored in shells.
TEST_F(VaultFileOpsMountTest, LongNamesWorkLikeAnyOther) {
  Mount();
  const std::string longFile = std::string(140, 'f') + ".txt";
  const std::string longDir = "目录" + std::string(135, 'd');
  ASSERT_TRUE(PutFile(At(longFile), "long content"));
  ASSERT_EQ(mkdir(At(longDir).c_str(), 0700), 0);
  ASSERT_TRUE(PutFile(At(longDir + "/" + longFile), "inner"));
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", "..", longFile, longDir}));
  EXPECT_EQ(ReadAll(At(longFile)), "long content");
  EXPECT_EQ(ReadAll(At(longDir + "/" + longFile)), "inner");
  EXPECT_EQ(SizeOf(At(longFile)), 12);
  size_t shells = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Backing())) {
    if (entry.path().filename().string().rfind("~s", 0) == 0) ++shells;
  }
  EXPECT_EQ(shells, 2u);
  EXPECT_EQ(rmdir(At(longDir).c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  ASSERT_EQ(unlink(At(longDir + "/" + longFile).c_str()), 0);
  ASSERT_EQ(rmdir(At(longDir).c_str()), 0);
  ASSERT_EQ(unlink(At(longFile).c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(Backing()));
}

TEST_F(VaultFileOpsMountTest, CaseVariantsNameOneFile) {
  Mount();
  ASSERT_TRUE(PutFile(At("Readme.TXT"), "content"));
  EXPECT_EQ(ReadAll(At("README.txt")), "content");
  ASSERT_TRUE(PutFile(At("readme.txt"), "CONTENT!", O_WRONLY | O_CREAT));
  EXPECT_EQ(ReadAll(At("Readme.TXT")), "CONTENT!");
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", "..", "Readme.TXT"}));
}

TEST_F(VaultFileOpsMountTest, TimesSetByUtimensSurviveTheClose) {
  Mount();
  const timespec times[2] = {{1300000000, 0}, {1400000000, 500}};
  // Through the open descriptor, with data still in the cache.
  const int fd = open(At("held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, PatternBytes(3 * kBufferMiB, 9)));
  ASSERT_EQ(futimens(fd, times), 0);
  ASSERT_EQ(close(fd), 0);
  // By name right after the close, as tar does.
  ASSERT_TRUE(PutFile(At("named"), PatternBytes(kBufferMiB + 1, 8)));
  ASSERT_EQ(utimensat(AT_FDCWD, At("named").c_str(), times, 0), 0);
  Unmount();
  Mount();
  // (Access times are not compared: reading a file's header on the backing disk may move them.)
  for (const char* name : {"held", "named"}) {
    struct stat st {};
    ASSERT_EQ(stat(At(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, 500) << name;
  }
}

// What the kernel is told right after a create or an attribute change is the entry as it is then,
// and belongs to that entry alone: the next stat of another name is its own.
TEST_F(VaultFileOpsMountTest, AttributesAnsweredAfterChangesAreCurrent) {
  Mount();
  const timespec early[2] = {{1200000000, 0}, {1200000000, 0}};
  const timespec late[2] = {{1300000000, 0}, {1400000000, 700}};
  ASSERT_TRUE(PutFile(At("other"), "abc"));
  ASSERT_EQ(utimensat(AT_FDCWD, At("other").c_str(), early, 0), 0);

  const int fd = open(At("made").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(ftruncate(fd, 5000), 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  ASSERT_EQ(futimens(fd, late), 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
  ASSERT_EQ(stat(At("other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(close(fd), 0);

  ASSERT_EQ(utimensat(AT_FDCWD, At("other").c_str(), late, 0), 0);
  ASSERT_EQ(stat(At("other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 700);
  ASSERT_EQ(stat(At("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
}

// A stat by name is answered without an open: no file object is built for it.
TEST_F(VaultFileOpsMountTest, AStatOpensNothing) {
  Mount();
  ASSERT_TRUE(PutFile(At("statted"), "12345"));
  VaultFsCore& core = vault_->FileSystem().Core();
  for (int i = 0; i < 200 && core.OpenContextCount() != 0; ++i) std::this_thread::sleep_for(5ms);
  static std::atomic<int> built{0};
  built = 0;
  FileFcb::lifeHook = +[](const FileFcb&, int delta) {
    if (delta > 0) ++built;
  };
  std::this_thread::sleep_for(1100ms);  // past the kernel's attribute cache
  EXPECT_EQ(SizeOf(At("STATTED")), 5);
  EXPECT_EQ(SizeOf(At("missing")), -1);
  FileFcb::lifeHook = nullptr;
  EXPECT_EQ(built.load(), 0);
  EXPECT_EQ(core.OpenContextCount(), 0u);
}

TEST_F(VaultFileOpsMountTest, StatfsReportsTheVolume) {
  Mount();
  struct statvfs st {};
  ASSERT_EQ(statvfs(mountPoint_.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.f_blocks) * st.f_frsize, 1ull << 30);
  EXPECT_GT(st.f_bfree, 0u);
  EXPECT_LE(st.f_bfree, st.f_blocks);
  EXPECT_EQ(st.f_namemax, 255u);
}

TEST_F(VaultFileOpsMountTest, AListingOfFiveThousandEntriesIsCompleteAndUnique) {
  // Laid out directly in the backing folder, as the volume stores them.
  UseMemoryRoot();
  const std::string nameKey = DeriveNameKey(kMasterKey);
  std::set<std::string> expected = {".", ".."};
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "entry-" + std::to_string(i);
    ASSERT_TRUE(sys::CreateFolder(sys::JoinPath(root_, ToUtf16(MapName(name, nameKey).diskName))));
    expected.insert(name);
  }
  Mount();
  ASSERT_TRUE(PutFile(At("one-file"), "1"));
  expected.insert("one-file");
  std::vector<std::string> names;
  DIR* dir = opendir(mountPoint_.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  EXPECT_EQ(names.size(), expected.size()) << "nothing twice";
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

// Every round ends with a last close that writes the file back while the next open comes in.
// The backing folder is in memory where there is one: the rounds test the closes, not the disk.
TEST_F(VaultFileOpsMountTest, AThousandWriteCloseOpenReadRounds) {
  UseMemoryRoot();
  Mount();
  const std::string path = At("rounds");
  for (int round = 0; round < 1000; ++round) {
    const std::string data = "round " + std::to_string(round) + std::string(round % 7, '.');
    ASSERT_TRUE(PutFile(path, data)) << round;
    ASSERT_EQ(ReadAll(path), data) << round;
  }
  Unmount();
  EXPECT_EQ(ReadAll(At("rounds")), "<open errno 2>") << "unmounted";
  Mount();
  EXPECT_EQ(ReadAll(path), "round 999" + std::string(999 % 7, '.'));
}

TEST_F(VaultFileOpsMountTest, AnUnmountWithUnwrittenDataKeepsIt) {
  Mount();
  const int fd = open(At("dirty").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string data = PatternBytes(kBufferMiB + 100, 4);
  ASSERT_TRUE(WriteAll(fd, data));
  Unmount();  // the descriptor is still open
  close(fd);
  Mount();
  EXPECT_TRUE(SameBytes(ReadAll(At("dirty")), data));
}

// A tree copied in with tar comes out equal, and the backing folder shows none of its names or
// contents in plain.
TEST_F(VaultFileOpsMountTest, ATreeCopiedInWithTarComesOutEqualAndStaysEncrypted) {
  const std::string source = dir_.Native() + "/src";
  const std::string marker = kMarker;
  ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((source + "/" + marker + " folder").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((source + "/" + marker + " folder/deeper").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((source + "/empty").c_str(), 0700), 0);
  const std::string longName = marker + std::string(130, 'L');
  const struct {
    std::string path;
    std::string data;
  } files[] = {
      {"small.txt", marker + " small"},
      {"zero", ""},
      {marker + " folder/big.bin", marker + PatternBytes(kBufferMiB + 17, 5) + marker},
      {marker + " folder/deeper/文件 " + marker + ".txt", "nested " + marker},
      {longName, "long " + marker},
  };
  for (const auto& file : files) ASSERT_TRUE(PutFile(source + "/" + file.path, file.data));

  Mount();
  const std::string copy = "tar -C '" + source + "' -cf - . | tar -C '" + mountPoint_ + "' -xf -";
  ASSERT_EQ(RunProgram({"sh", "-c", copy}), 0);
  EXPECT_EQ(RunProgram({"diff", "-r", source, mountPoint_}), 0);
  Unmount();
  EXPECT_EQ(PlacesHolding(Backing(), marker), std::vector<std::string>{});
  Mount();
  EXPECT_EQ(RunProgram({"diff", "-r", source, mountPoint_}), 0) << "after a remount";
}

}  // namespace
}  // namespace tsn::test
