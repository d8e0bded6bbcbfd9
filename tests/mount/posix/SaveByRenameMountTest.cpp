// The save of every editor on a real mount: write "doc.tmp", rename it over "doc". Whoever opens
// "doc" meanwhile finds a document, and a mount killed at any moment of it leaves a whole
// document under the name, and a folder that can be removed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"

extern char** environ;

namespace tsn::test {
namespace {

using Clock = std::chrono::steady_clock;

// The content of the `version`-th save: its number, then enough text that a torn write shows.
std::string SavedText(int version) {
  std::string text = "version " + std::to_string(version) + "\n";
  while (text.size() < 20000) text += "line of the document " + std::to_string(text.size()) + "\n";
  return text;
}

// Writes a file whole; false when a call fails (the mount went away).
bool WriteSaveFile(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  return close(fd) == 0 && done == data.size();
}

// One save; false when a call fails.
bool SaveOnce(const std::string& folder, const std::string& name, int version) {
  const std::string doc = folder + "/" + name;
  return WriteSaveFile(doc + ".tmp", SavedText(version)) && rename((doc + ".tmp").c_str(), doc.c_str()) == 0;
}

std::string ReadSaved(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent: " + std::string(std::strerror(errno)) + ">";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether `text` is one whole save.
bool IsWholeSave(const std::string& text) {
  if (text.rfind("version ", 0) != 0) return false;
  return text == SavedText(std::atoi(text.c_str() + 8));
}

class SaveByRenameMountTest : public MountedVaultTest {};

// Saves "doc" in `folder` (under a short and a long name) while another thread opens it.
void ExpectOpensFindTheDocument(const std::string& folder) {
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& name : {std::string("doc"), std::string(150, 'L')}) {
    SCOPED_TRACE(name.size() > 100 ? "long name" : "short name");
    ASSERT_TRUE(SaveOnce(folder, name, 0));
    std::atomic<bool> done{false};
    std::atomic<int> opens{0};
    std::atomic<int> missing{0};
    std::atomic<int> otherwise{0};
    std::thread reader([&] {
      while (!done.load()) {
        const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          close(fd);
        } else if (errno == ENOENT) {
          ++missing;
        } else {
          ++otherwise;
        }
        ++opens;
      }
    });
    for (int version = 1; version <= 300; ++version) {
      if (!SaveOnce(folder, name, version)) {
        ADD_FAILURE() << "save " << version << ": " << std::strerror(errno);
        break;
      }
    }
    done = true;
    reader.join();
    EXPECT_EQ(missing.load(), 0) << "of " << opens.load() << " opens (" << otherwise.load()
                                 << " failed otherwise)";
    EXPECT_TRUE(IsWholeSave(ReadSaved(folder + "/" + name)));
  }
}

TEST_F(SaveByRenameMountTest, AnOpenDuringSavesAlwaysFindsTheDocument) {
  ExpectOpensFindTheDocument(At("d"));
}

TEST_F(SaveByRenameMountTest, AnOpenDuringSavesAlwaysFindsTheDocumentInPassthroughMode) {
  Unmount();
  {
    MountedVault passthrough(root_, mountPoint_, true);
    passthrough.Start();
    ASSERT_TRUE(passthrough.WaitMounted());
    ExpectOpensFindTheDocument(At("p"));
    EXPECT_EQ(passthrough.Stop(), 0);
  }
  Mount();
}

// The mount tool in a process of its own, killed with SIGKILL.
class KilledMount {
 public:
  KilledMount(const std::u16string& root, const std::string& mountPoint) : mountPoint_(mountPoint) {
    std::string program = TSN_VAULT_MOUNT_PATH;
    std::string backing = ToUtf8(root);
    std::string mounted = mountPoint;
    char* argv[] = {program.data(), backing.data(), mounted.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      return;
    }
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!mounted_ && Clock::now() < end && waitpid(pid_, nullptr, WNOHANG) == 0) {
      mounted_ = IsMounted(mountPoint);
      if (!mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~KilledMount() { Kill(); }
  KilledMount(const KilledMount&) = delete;
  KilledMount& operator=(const KilledMount&) = delete;

  bool Mounted() const { return mounted_; }

  // Kills the process, waits for it and takes the dead mount away.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (IsMounted(mountPoint_)) RunProgram({"fusermount3", "-uz", mountPoint_});
  }

 private:
  std::string mountPoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

TEST_F(SaveByRenameMountTest, AMountKilledDuringSavesLeavesAWholeDocument) {
  Unmount();
  const std::string folder = mountPoint_ + "/d";
  for (int round = 0; round < 24; ++round) {
    const std::string name = round % 2 == 0 ? "doc" : std::string(150, 'L');
    SCOPED_TRACE("round " + std::to_string(round) + (round % 2 == 0 ? ", short" : ", long"));
    {
      KilledMount mount(root_, mountPoint_);
      ASSERT_TRUE(mount.Mounted());
      mkdir(folder.c_str(), 0700);
      ASSERT_TRUE(SaveOnce(folder, name, 0));
      std::atomic<bool> stop{false};
      std::thread saver([&] {
        for (int version = 1; !stop.load() && SaveOnce(folder, name, version); ++version) {
        }
      });
      // Killed at a different moment of the saves each round.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
      mount.Kill();
      stop = true;
      saver.join();
    }
    Mount();
    const std::string doc = ReadSaved(folder + "/" + name);
    EXPECT_TRUE(IsWholeSave(doc)) << "the document: " << doc.substr(0, 40);
    // What is left besides it goes, and the folder with it.
    unlink((folder + "/" + name).c_str());
    unlink((folder + "/" + name + ".tmp").c_str());
    EXPECT_EQ(rmdir(folder.c_str()), 0) << std::strerror(errno);
    Unmount();
  }
  Mount();  // as the fixture expects to find it
}

}  // namespace
}  // namespace tsn::test
