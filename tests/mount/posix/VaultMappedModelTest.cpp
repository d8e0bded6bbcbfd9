// A seeded random mix of the data operations a program that maps its files makes, on a mounted
// vault with a chunk cache of a few chunks, checked call by call against an in-memory model:
// positioned reads and writes (small ones at random places, so that chunks are kept as their
// ciphertext or as pieces, and large ones across the 1 MiB chunks), reads and writes through
// shared mappings (msync, munmap), truncation inside, at and across chunk boundaries, growth by
// truncation and by writes past the end, fsync, reopen and remount. No read inside a file may
// come back short, no mapped page may fault, and after every remount each file reads back whole,
// through the mount and straight from its backing file.
//
// The mount runs in a process of its own (the mount tool): a page fault on a mapping of the mount
// waits for the file system, which in the same process could wait for that fault's memory lock
// in turn.
//
// TSN_MAPPED_MODEL_OPS sets the operations per seed (default 1500), TSN_MAPPED_MODEL_SECONDS the
// time limit per seed (default 25), TSN_MAPPED_MODEL_SEED one seed to run in place of the
// built-in ones.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Utf.h"
#include "tests/mount/posix/ModelOperations.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/VaultFixtures.h"

extern char** environ;

namespace tsn::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kMappedMiB = 1 << 20;
constexpr uint64_t kMaxFileSize = 4 * kMappedMiB;
constexpr size_t kFiles = 3;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::strtoull(value, nullptr, 10) : fallback;
}

// A bus error in a mapped page (the kernel could not fill it) is turned into a failure of the
// operation that touched it, rather than the end of the test program.
sigjmp_buf* volatile faultJump = nullptr;

void OnBusError(int) {
  if (faultJump != nullptr) siglongjmp(*faultJump, 1);
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

class BusErrorGuard {
 public:
  BusErrorGuard() {
    struct sigaction action {};
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &saved_);
  }
  ~BusErrorGuard() { sigaction(SIGBUS, &saved_, nullptr); }
  BusErrorGuard(const BusErrorGuard&) = delete;
  BusErrorGuard& operator=(const BusErrorGuard&) = delete;

 private:
  struct sigaction saved_ {};
};

// Copies `n` bytes from `from` to `to`, one of them a mapping; false when a page faulted.
bool CopyMapped(void* to, const void* from, size_t n) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    faultJump = nullptr;
    return false;
  }
  faultJump = &jump;
  std::memcpy(to, from, n);
  faultJump = nullptr;
  return true;
}

// Waits up to `limit` for a child to end; its exit code, or -1 (then it is killed).
int AwaitChild(pid_t child, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An encrypted vault mounted by the mount tool in a process of its own, with a chunk cache of
// four chunks, until Stop (or the destructor). A watchdog ends that process when one
// operation on the mount takes longer than kOperationLimit: a page fault waiting for a file
// system that no longer answers could not be interrupted otherwise.
class MountChild {
 public:
  static constexpr auto kOperationLimit = std::chrono::seconds(60);

  MountChild(const std::u16string& root, const std::string& mountPoint) {
    std::vector<std::string> environment{"TSN_CHUNK_CACHE_MIB=8"};  // 4 MiB of it for chunks
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "TSN_CHUNK_CACHE_MIB=", 20) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TSN_VAULT_MOUNT_PATH;
    std::string backing = ToUtf8(root);
    std::string mounted = mountPoint;
    char* argv[] = {program.data(), backing.data(), mounted.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
      return;
    }
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!mounted_ && Clock::now() < end && waitpid(pid_, nullptr, WNOHANG) == 0) {
      mounted_ = IsMounted(mountPoint);
      if (!mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watchdog_ = std::thread([this] { Watch(); });
  }
  ~MountChild() { (void)Stop(); }
  MountChild(const MountChild&) = delete;
  MountChild& operator=(const MountChild&) = delete;

  bool Mounted() const { return mounted_; }
  // Whether the watchdog had to end the mount.
  bool Hung() const { return hung_; }

  // One operation on the mount begins or ends.
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = Clock::now() + kOperationLimit;
    busy_ = true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }

  // Unmounts and waits for the process; its exit code (0: a clean stop).
  int Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int code = AwaitChild(pid_, std::chrono::seconds(30));
    pid_ = -1;
    return code;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (busy_ && Clock::now() >= deadline_) {
        hung_ = true;
        kill(pid_, SIGKILL);  // its end aborts the connection: the waiting call fails
        return;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  pid_t pid_ = -1;
  bool mounted_ = false;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point deadline_{};
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> hung_{false};
};

struct ModelFile {
  std::string name;
  std::string content;
  int fd = -1;
};

class VaultMappedModelTest : public MountTest, public testing::WithParamInterface<uint64_t> {
 protected:
  void TearDown() override {
    for (ModelFile& file : files_) {
      if (file.fd >= 0) close(file.fd);
      file.fd = -1;
    }
    mount_.reset();
    MountTest::TearDown();
  }

  bool Mount() {
    mount_ = std::make_unique<MountChild>(root_, mountPoint_);
    return mount_->Mounted();
  }

  std::string PathOf(const ModelFile& file) const { return mountPoint_ + "/" + file.name; }

  void OpenAll() {
    for (ModelFile& file : files_) {
      if (file.fd >= 0) continue;
      file.fd = open(PathOf(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(file.fd, 0) << file.name << ": " << std::strerror(errno);
    }
  }

  void CloseAll() {
    for (ModelFile& file : files_) {
      if (file.fd >= 0) {
        ASSERT_EQ(close(file.fd), 0) << file.name;
      }
      file.fd = -1;
    }
  }

  std::string Bytes(size_t length) { return ModelBytes(rng_, length); }

  // A place near a chunk boundary (on it, or a few bytes to either side), inside the file, at
  // its end, or past it.
  uint64_t RandomPlace(uint64_t size) {
    switch (rng_() % 5) {
      case 0: {
        const uint64_t boundary = (rng_() % 5) * kMappedMiB;
        const uint64_t delta = rng_() % 3 == 0 ? 0 : rng_() % 5000;
        return rng_() % 2 == 0 ? boundary - std::min(boundary, delta) : boundary + delta;
      }
      case 1: return size;
      case 2: return size + rng_() % (2 * kMappedMiB);
      default: return size == 0 ? 0 : rng_() % size;
    }
  }

  uint64_t RandomLength() {
    switch (rng_() % 3) {
      case 0: return 1 + rng_() % 8192;
      case 1: return 1 + rng_() % (256 * 1024);
      default: return 1 + rng_() % (5 * kMappedMiB / 2);
    }
  }

  ModelFile& RandomFile() { return files_[rng_() % files_.size()]; }

  void Apply(ModelFile& file, uint64_t offset, const std::string& data) {
    if (file.content.size() < offset + data.size()) file.content.resize(offset + data.size(), '\0');
    file.content.replace(offset, data.size(), data);
  }

  // ---- operations; each checks the result against the model and updates it ----
  void Write() {
    ModelFile& file = RandomFile();
    uint64_t offset = std::min(RandomPlace(file.content.size()), kMaxFileSize - 1);
    const uint64_t length = std::min(RandomLength(), kMaxFileSize - offset);
    const std::string data = Bytes(length);
    Log("write " + file.name + " @" + Hex(offset) + " +" + Hex(length));
    ASSERT_EQ(pwrite(file.fd, data.data(), data.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(length))
        << std::strerror(errno);
    Apply(file, offset, data);
  }

  // Small reads at random places keep the chunks they land in as their ciphertext.
  void Read(bool small) {
    ModelFile& file = RandomFile();
    const uint64_t size = file.content.size();
    const uint64_t offset = small && size > 0 ? rng_() % size : RandomPlace(size);
    const uint64_t length = small ? 1 + rng_() % 8192 : RandomLength();
    Log(std::string(small ? "read small " : "read ") + file.name + " @" + Hex(offset) + " +" +
        Hex(length));
    std::string data(length, '\0');
    const ssize_t done = pread(file.fd, data.data(), length, static_cast<off_t>(offset));
    ASSERT_GE(done, 0) << std::strerror(errno);
    const std::string expected = offset >= size ? std::string() : file.content.substr(offset, length);
    // A read that ends early inside the file is taken by the kernel for its end.
    ASSERT_EQ(static_cast<uint64_t>(done), expected.size()) << "short read inside the file";
    data.resize(static_cast<size_t>(done));
    ASSERT_TRUE(SameBytes(data, expected)) << "read @" << offset;
  }
  void ReadSmall() { Read(true); }
  void ReadAny() { Read(false); }

  // A range of the file (its pages) mapped shared; the mapping's start and length.
  struct Mapping {
    uint8_t* base = nullptr;
    size_t length = 0;
    uint64_t skip = 0;  // from the mapping's start to the range asked for
    ~Mapping() {
      if (base != nullptr) munmap(base, length);
    }
  };

  bool Map(const ModelFile& file, uint64_t offset, uint64_t length, bool write, Mapping& mapping) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = offset & ~(page - 1);
    mapping.skip = offset - start;
    mapping.length = static_cast<size_t>(offset + length - start);
    void* base = mmap(nullptr, mapping.length, write ? PROT_READ | PROT_WRITE : PROT_READ,
                      MAP_SHARED, file.fd, static_cast<off_t>(start));
    if (base == MAP_FAILED) return false;
    mapping.base = static_cast<uint8_t*>(base);
    return true;
  }

  void MapRead() {
    ModelFile& file = RandomFile();
    const uint64_t size = file.content.size();
    if (size == 0) return;
    const uint64_t offset = rng_() % size;
    const uint64_t length = std::min(RandomLength(), size - offset);
    Log("map read " + file.name + " @" + Hex(offset) + " +" + Hex(length));
    Mapping mapping;
    ASSERT_TRUE(Map(file, offset, length, false, mapping)) << std::strerror(errno);
    std::string data(length, '\0');
    ASSERT_TRUE(CopyMapped(data.data(), mapping.base + mapping.skip, length))
        << "a mapped page inside the file faulted";
    ASSERT_TRUE(SameBytes(data, file.content.substr(offset, length))) << "mapped read @" << offset;
    // The kernel may still be reading ahead of the pages touched: a cut right away meets those
    // reads in flight.
    // A program that maps through a descriptor of its own closes it after (which writes the
    // file back), and may cut the file right away.
    if (rng_() % 2 == 0) {
      const int duplicate = dup(file.fd);
      ASSERT_GE(duplicate, 0) << std::strerror(errno);
      ASSERT_EQ(close(duplicate), 0) << std::strerror(errno);
    }
    if (rng_() % 2 == 0) {
      munmap(mapping.base, mapping.length);
      mapping.base = nullptr;
      Truncate(file);
    }
  }

  // Grows the file by truncation where the range reaches past its end (a mapping cannot), then
  // writes through a shared mapping; msync or munmap alone hands the pages to the file.
  void MapWrite() {
    ModelFile& file = RandomFile();
    const uint64_t offset = std::min(RandomPlace(file.content.size()), kMaxFileSize - 1);
    const uint64_t length = std::min(RandomLength(), kMaxFileSize - offset);
    const bool sync = rng_() % 2 == 0;
    Log("map write " + file.name + " @" + Hex(offset) + " +" + Hex(length) +
        (sync ? " msync" : ""));
    if (offset + length > file.content.size()) {
      ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(offset + length)), 0) << std::strerror(errno);
      file.content.resize(offset + length, '\0');
    }
    const std::string data = Bytes(length);
    {
      Mapping mapping;
      ASSERT_TRUE(Map(file, offset, length, true, mapping)) << std::strerror(errno);
      ASSERT_TRUE(CopyMapped(mapping.base + mapping.skip, data.data(), length))
          << "a mapped page inside the file faulted";
      if (sync) {
        ASSERT_EQ(msync(mapping.base, mapping.length, MS_SYNC), 0) << std::strerror(errno);
      }
    }
    Apply(file, offset, data);
  }

  void Truncate() { Truncate(RandomFile()); }

  void Truncate(ModelFile& file) {
    const uint64_t size = std::min(RandomPlace(file.content.size()), kMaxFileSize);
    Log("truncate " + file.name + " to " + Hex(size));
    ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(size)), 0) << std::strerror(errno);
    file.content.resize(size, '\0');
  }

  // The size the kernel holds agrees with the model (a short read would have cut it).
  void Stat() {
    ModelFile& file = RandomFile();
    Log("stat " + file.name);
    struct stat st {};
    ASSERT_EQ(fstat(file.fd, &st), 0) << std::strerror(errno);
    ASSERT_EQ(static_cast<uint64_t>(st.st_size), file.content.size()) << file.name;
    ASSERT_EQ(static_cast<uint64_t>(lseek(file.fd, 0, SEEK_END)), file.content.size()) << file.name;
  }

  void Sync() {
    ModelFile& file = RandomFile();
    Log("fsync " + file.name);
    ASSERT_EQ(fsync(file.fd), 0) << std::strerror(errno);
  }

  void Reopen() {
    ModelFile& file = RandomFile();
    Log("reopen " + file.name);
    ASSERT_EQ(close(file.fd), 0);
    file.fd = open(PathOf(file).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file.fd, 0) << std::strerror(errno);
  }

  void ReadWhole(const ModelFile& file) {
    const std::string data = ReadFileBytes(ToUtf16(PathOf(file)));
    ASSERT_TRUE(SameBytes(data, file.content)) << file.name;
  }

  // Unmounted: each backing file decrypts to the model's bytes.
  std::string BackingMismatch() const {
    VaultFsCore core(VaultOptions{root_, false, 1ull << 30, u"Check"}, kMasterKey);
    for (const ModelFile& file : files_) {
      OpenFileCtx ctx;
      core.ResolveFinal(core.TranslateCI(u"\\" + ToUtf16(file.name)), &ctx);
      if (ctx.missing) return file.name + ": missing";
      VaultRandomAccessFile stored;
      std::string err;
      if (!stored.Open(ctx.backingPath, kMasterKey, false, err)) return file.name + ": " + err;
      if (stored.PlainSize() != file.content.size()) return file.name + ": another size";
      std::string data(file.content.size(), '\0');
      uint64_t done = 0;
      if (!stored.ReadAt(0, data.data(), data.size(), done, err)) return file.name + ": " + err;
      if (done != data.size() || data != file.content) return file.name + ": other bytes";
    }
    return {};
  }

  void Remount() {
    Log("remount");
    CloseAll();
    ASSERT_TRUE(mount_);
    EXPECT_EQ(mount_->Stop(), 0);
    mount_.reset();
    const std::string mismatch = BackingMismatch();
    ASSERT_TRUE(mismatch.empty()) << "backing file " << mismatch;
    ASSERT_TRUE(Mount());
    mount_->Begin();
    for (const ModelFile& file : files_) ReadWhole(file);
    OpenAll();
  }

  static std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    return text;
  }

  void Log(const std::string& line) {
    log_.push_back(std::to_string(count_) + ": " + line);
    if (log_.size() > 60) log_.erase(log_.begin());
  }

  std::string RecentLog() const {
    std::string text;
    for (const std::string& line : log_) text += "  " + line + "\n";
    return text;
  }

  void RandomOperation() {
    static const std::pair<int, void (VaultMappedModelTest::*)()> kOperations[] = {
        {16, &VaultMappedModelTest::Write},    {12, &VaultMappedModelTest::ReadSmall},
        {8, &VaultMappedModelTest::ReadAny},   {12, &VaultMappedModelTest::MapRead},
        {10, &VaultMappedModelTest::MapWrite}, {10, &VaultMappedModelTest::Truncate},
        {4, &VaultMappedModelTest::Stat},      {2, &VaultMappedModelTest::Sync},
        {3, &VaultMappedModelTest::Reopen},    {1, &VaultMappedModelTest::Remount},
    };
    CallByWeight(*this, rng_, kOperations);
  }

  std::unique_ptr<MountChild> mount_;
  std::mt19937_64 rng_;
  std::array<ModelFile, kFiles> files_{ModelFile{"m0", {}, -1}, ModelFile{"m1", {}, -1},
                                       ModelFile{"m2", {}, -1}};
  std::vector<std::string> log_;
  uint64_t count_ = 0;
};

TEST_P(VaultMappedModelTest, MappedOperationsMatchTheModel) {
  const uint64_t seed = EnvNumber("TSN_MAPPED_MODEL_SEED", GetParam());
  const uint64_t operations = EnvNumber("TSN_MAPPED_MODEL_OPS", 1500);
  const auto limit = std::chrono::seconds(EnvNumber("TSN_MAPPED_MODEL_SECONDS", 25));
  BusErrorGuard busErrors;
  rng_.seed(seed);
  ASSERT_TRUE(Mount());
  OpenAll();
  const auto end = Clock::now() + limit;
  while (count_ < operations && Clock::now() < end) {
    ++count_;
    mount_->Begin();
    RandomOperation();
    if (mount_) mount_->End();
    if (HasFailure()) {
      FAIL() << "seed " << seed << ", operation " << count_
             << (mount_ && mount_->Hung() ? " (the mount stopped answering and was ended)" : "")
             << "; the last operations:\n"
             << RecentLog();
    }
  }
  Remount();
  ASSERT_FALSE(HasFailure()) << "seed " << seed << "; the last operations:\n" << RecentLog();
  CloseAll();
  EXPECT_EQ(mount_->Stop(), 0);
  mount_.reset();
  std::printf("[ mapped model ] seed %llu: %llu operations\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count_));
}

INSTANTIATE_TEST_SUITE_P(Seeds, VaultMappedModelTest, testing::Values(1, 2, 3, 4, 5, 6));

}  // namespace
}  // namespace tsn::test
