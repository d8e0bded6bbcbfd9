// Backing folders swapped for links while the drive is in use, on a real mount, in both modes.
// A helper thread exchanges a backing folder, then a folder two levels above it, with a link to
// an outside copy and back, as fast as it can, while files are made, written, read, renamed,
// removed and closed (a close sets the file's times), folders made and removed and the folder
// listed through the mount. Calls may fail while a link stands in a folder's place; what they
// must never do is show the outside copy's content or names, or make, remove, move or re-time
// anything there.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/OutsideTree.h"

namespace tsn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The outside copy's files all start so; nothing inside ever does.
constexpr char kOutside[] = "OUTSIDE";

// How long each folder is swapped, and the most exchanges and drive rounds each may take, so
// that a slow machine neither stretches the test nor leaves it with no swaps at all.
constexpr auto kSwapTime = 1200ms;
constexpr int kMaxExchangePairs = 400000;
constexpr int kMaxRounds = 8000;

std::string ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<error>";
  std::string data;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
  close(fd);
  return got < 0 ? "<error>" : data;
}

// Makes or replaces a file holding `data`, closed again; false when any step fails.
bool WriteAll(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && written;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// The outside tree as ReadOutsideTree tells it, each entry with its number and the time of its
// last change added: a move out and back, or a change put back as it was, shows there too.
OutsideTree OutsideState(const std::string& folder) {
  OutsideTree tree = ReadOutsideTree(ToUtf16(folder));
  for (auto& [relative, state] : tree) {
    struct stat st {};
    if (lstat((folder + "/" + relative).c_str(), &st) != 0) continue;
    state += " i" + std::to_string(st.st_ino) + " c" + std::to_string(st.st_ctim.tv_sec) + "." +
             std::to_string(st.st_ctim.tv_nsec);
  }
  return tree;
}

// The entries of the outside tree made, removed or changed between two looks, by name (the
// states hold the files' bytes: too much to show).
std::vector<std::string> Changed(const OutsideTree& before, const OutsideTree& after) {
  std::vector<std::string> changed;
  for (const auto& [relative, state] : before) {
    const auto now = after.find(relative);
    if (now == after.end()) {
      changed.push_back("gone: " + relative);
    } else if (now->second != state) {
      changed.push_back("changed: " + relative);
    }
  }
  for (const auto& [relative, state] : after) {
    if (before.count(relative) == 0) changed.push_back("made: " + relative);
  }
  return changed;
}

class LinkSwapMountTest : public MountTest {
 protected:
  void TearDown() override {
    vault_.reset();
    MountTest::TearDown();
  }

  void Mount(const std::u16string& root, bool passthrough) {
    vault_ = std::make_unique<MountedVault>(root, mountPoint_, passthrough);
    vault_->Start();
    ASSERT_TRUE(vault_->WaitMounted());
  }

  void Unmount() {
    ASSERT_EQ(vault_->Stop(), 0);
    vault_.reset();
  }

  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  // The backing name of one mounted name.
  std::string Disk(const std::u16string& plain, bool passthrough) {
    if (passthrough) return ToUtf8(plain);
    return vault_->FileSystem().Core().Translator().MapSegment(plain).diskName;
  }

  std::unique_ptr<MountedVault> vault_;
};

TEST_F(LinkSwapMountTest, SwappingBackingFoldersForLinksNeverLeadsOutside) {
  namespace fs = std::filesystem;
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    const std::string mode = passthrough ? "passthrough" : "encrypted";
    const std::u16string root = dir_.Child(ToUtf16("vault-" + mode));
    const std::string outside = dir_.Native() + "/outside-" + mode;
    ASSERT_TRUE(fs::create_directory(FsPath(root)));

    // The drive works in top/mid/sub. The outside copy is the backing tree as it was when a, b,
    // c and z held the outside content; then the inside ones get their own and z goes.
    Mount(root, passthrough);
    ASSERT_EQ(mkdir(At("top").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(At("top/mid").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(At("top/mid/sub").c_str(), 0700), 0);
    for (const char* name : {"a", "b", "c", "z"}) {
      ASSERT_TRUE(WriteAll(At("top/mid/sub/") + name, std::string(kOutside) + " " + name));
    }
    const std::string below = Disk(u"mid", passthrough) + "/" + Disk(u"sub", passthrough);
    const std::string top = ToUtf8(root) + "/" + Disk(u"top", passthrough);
    const std::string mid = top + "/" + Disk(u"mid", passthrough), sub = top + "/" + below;
    const std::string outsideSub = outside + "/" + below;
    Unmount();
    fs::copy(top, outside, fs::copy_options::recursive);
    ASSERT_TRUE(fs::is_directory(outsideSub));

    Mount(root, passthrough);
    for (const char* name : {"a", "b", "c"}) {
      ASSERT_TRUE(WriteAll(At("top/mid/sub/") + name, std::string("inside ") + name));
    }
    ASSERT_EQ(unlink(At("top/mid/sub/z").c_str()), 0);
    // The drive remembers the folder it works in before the swaps begin.
    ASSERT_EQ(ReadAll(At("top/mid/sub/a")), "inside a");
    const std::string topLink = ToUtf8(root) + "/swap-top", subLink = mid + "/swap-sub";
    ASSERT_EQ(symlink(outside.c_str(), topLink.c_str()), 0);
    ASSERT_EQ(symlink(outsideSub.c_str(), subLink.c_str()), 0);
    const OutsideTree before = OutsideState(outside);
    ASSERT_GE(before.size(), 6u);  // mid, sub and its four files at least

    // A folder handle held open through the swaps, as a program's working folder would be.
    const int held = open(At("top/mid/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The folder the drive works in, then the one two levels above it; each exchange is undone
    // by the next, so the tree ends as it began.
    std::atomic<bool> done{false}, stop{false};
    std::atomic<int> swaps[2] = {0, 0};
    std::thread swapper([&] {
      const std::string* folders[2][2] = {{&sub, &subLink}, {&top, &topLink}};
      for (int which = 0; which < 2; ++which) {
        const std::string& folder = *folders[which][0];
        const std::string& link = *folders[which][1];
        const auto until = Clock::now() + kSwapTime;
        for (int pair = 0; pair < kMaxExchangePairs && Clock::now() < until && !stop.load(); ++pair) {
          for (int twice = 0; twice < 2; ++twice) {
            while (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
              if (errno != EINTR) {  // the tree is not as laid: the checks below tell
                done = true;
                return;
              }
            }
          }
          ++swaps[which];
        }
      }
      done = true;
    });

    std::vector<std::string> problems;
    int rounds = 0;
    for (; !done.load() && rounds < kMaxRounds && problems.size() < 10; ++rounds) {
      const std::string n = std::to_string(rounds % 4);
      const int fd = openat(held, ("n" + n).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!write(fd, "inside", 6);
        close(fd);  // sets the backing file's times
      }
      (void)WriteAll(At("top/mid/sub/w" + n), "inside");
      for (const char* name : {"a", "b", "c", "z", "w0"}) {
        const std::string data = ReadAll(At("top/mid/sub/") + name);
        if (data.rfind(kOutside, 0) == 0) problems.push_back(std::string("read outside: ") + name);
      }
      for (const std::string& name : Names(At("top/mid/sub"))) {
        if (name == "z") problems.push_back("listed outside: z");
      }
      struct stat st {};
      if (stat(At("top/mid/sub/z").c_str(), &st) == 0) problems.push_back("found outside: z");
      (void)renameat(held, ("n" + n).c_str(), held, ("m" + n).c_str());
      (void)unlinkat(held, ("m" + n).c_str(), 0);
      (void)rename(At("top/mid/sub/b").c_str(), At("top/mid/sub/b2").c_str());
      (void)rename(At("top/mid/sub/b2").c_str(), At("top/mid/sub/b").c_str());
      (void)rename(At("top/mid/sub/w" + n).c_str(), At("top/mid/sub/c").c_str());
      (void)unlink(At("top/mid/sub/w" + n).c_str());
      (void)mkdirat(held, ("d" + n).c_str(), 0700);
      (void)unlinkat(held, ("d" + n).c_str(), AT_REMOVEDIR);
    }
    close(held);
    stop = true;
    swapper.join();

    EXPECT_GT(swaps[0].load(), 0);
    EXPECT_GT(swaps[1].load(), 0);
    EXPECT_GT(rounds, 0);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(Changed(before, OutsideState(outside)), std::vector<std::string>{});
    // The tree is as it was laid, and the drive still works in it.
    EXPECT_EQ(ReadAll(At("top/mid/sub/a")), "inside a");
    EXPECT_TRUE(WriteAll(At("top/mid/sub/after"), "inside"));
    EXPECT_EQ(ReadAll(At("top/mid/sub/after")), "inside");
    Unmount();
  }
}

}  // namespace
}  // namespace tsn::test
