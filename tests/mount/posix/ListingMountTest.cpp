// Folder listings over a real mount: a folder far bigger than one page of entries comes back
// whole, each name once with its own attributes, and a folder that changes while it is being
// listed never shows a name twice.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"

namespace tsn::test {
namespace {

struct Listed {
  unsigned char type = DT_UNKNOWN;
  off_t size = -1;
  bool directory = false;
  int times = 0;
};

// Every entry of a folder but "." and "..", with the attributes fstatat gives right after the
// listing (which the kernel may answer from what the listing brought).
std::map<std::string, Listed> ListWithAttributes(const std::string& folder) {
  std::map<std::string, Listed> entries;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Listed& listed = entries[name];
    ++listed.times;
    listed.type = entry->d_type;
  }
  for (auto& [name, listed] : entries) {
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    listed.size = st.st_size;
    listed.directory = S_ISDIR(st.st_mode);
  }
  closedir(dir);
  return entries;
}

bool MakeFile(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string data(size, 'x');
  const bool written = write(fd, data.data(), size) == static_cast<ssize_t>(size);
  return close(fd) == 0 && written;
}

using ListingMountTest = MountedVaultTest;

// 1500 entries of 60-unit names fill several 64 KiB pages of directory records; a few names are
// long enough to be stored in folders of their own, whose listed size is their content's.
TEST_F(ListingMountTest, AFolderOfManyPagesListsEveryNameOnceWithItsAttributes) {
  ASSERT_EQ(mkdir(At("big").c_str(), 0700), 0);
  std::map<std::string, Listed> expected;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "entry-" + std::to_string(i) + "-" + std::string(50, 'n');
    if (i % 500 == 7) name += std::string(180, 'L');
    Listed& want = expected[name];
    want.times = 1;
    if (i % 100 == 3) {
      ASSERT_EQ(mkdir(At("big/" + name).c_str(), 0700), 0) << name;
      want.directory = true;
      want.type = DT_DIR;
    } else {
      want.size = i % 37;
      ASSERT_TRUE(MakeFile(At("big/" + name), static_cast<size_t>(want.size))) << name;
      want.type = DT_REG;
    }
  }
  const std::map<std::string, Listed> listed = ListWithAttributes(At("big"));
  ASSERT_EQ(listed.size(), expected.size());
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    const auto found = listed.find(name);
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(found->second.times, 1);
    EXPECT_EQ(found->second.type, want.type);
    EXPECT_EQ(found->second.directory, want.directory);
    if (!want.directory) {
      EXPECT_EQ(found->second.size, want.size);
    }
  }
}

// A listing brings each entry's attributes to the kernel: a stat right after it is answered from
// them and asks the volume nothing. Seen by cutting the backing files between the two: the stats
// still give the listed sizes. The kernel keeps attributes for a second, so the files are older
// than that, and a listing that a busy machine holds up past it is tried again.
TEST_F(ListingMountTest, AStatRightAfterAListingIsAnsweredFromIt) {
  constexpr int kFiles = 20;
  bool fromListing = false;
  for (int attempt = 0; attempt < 3 && !fromListing; ++attempt) {
    const std::string folder = At("attrs" + std::to_string(attempt));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(MakeFile(folder + "/f" + std::to_string(i), 1));
    std::vector<std::filesystem::path> backing;  // this attempt's files: one byte each
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ToUtf8(root_))) {
      if (entry.is_regular_file() && entry.file_size() > 128) backing.push_back(entry.path());
    }
    ASSERT_EQ(backing.size(), static_cast<size_t>(kFiles));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    for (const std::filesystem::path& path : backing) std::filesystem::resize_file(path, 128);
    int listedSize = 0;
    for (const std::string& name : names) {
      struct stat st {};
      if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == 1) {
        ++listedSize;
      }
    }
    closedir(dir);
    EXPECT_EQ(names.size(), static_cast<size_t>(kFiles));
    fromListing = listedSize == kFiles;
  }
  EXPECT_TRUE(fromListing);
}

// Names come and go while the folder is listed over and over (from the start and part way
// through): the steady names are always there once, and nothing is listed twice.
TEST_F(ListingMountTest, AFolderChangedDuringListingsNeverListsANameTwice) {
  ASSERT_EQ(mkdir(At("busy").c_str(), 0700), 0);
  std::set<std::string> steady;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "steady-" + std::to_string(i) + std::string(40, 's');
    ASSERT_TRUE(MakeFile(At("busy/" + name), 1));
    steady.insert(name);
  }
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop.load(); ++round) {
      const std::string path = At("busy/churn-" + std::to_string(round % 50));
      if (!MakeFile(path, 3)) unlink(path.c_str());
    }
  });
  for (int listing = 0; listing < 40; ++listing) {
    DIR* dir = opendir(At("busy").c_str());
    ASSERT_NE(dir, nullptr);
    std::map<std::string, int> seen;
    int read = 0;
    while (const dirent* entry = readdir(dir)) {
      ++seen[entry->d_name];
      // Half way through, a new name and a rewind on every other listing.
      if (++read == 300 && listing % 2 == 0) {
        MakeFile(At("busy/late-" + std::to_string(listing)), 0);
        rewinddir(dir);
        seen.clear();
      }
    }
    closedir(dir);
    for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;
    for (const std::string& name : steady) EXPECT_EQ(seen.count(name), 1u) << name;
  }
  stop = true;
  churn.join();
}

// A file resized through an open descriptor and closed while other programs list its folder:
// from the close on, stat, fstat of a new descriptor and lseek to its end all give the size the
// close left (a listing that read the folder while the file was open must not answer with the
// size its backing file had before, nor hand the kernel a page of attributes read before the
// truncation). The folder holds 2,000 other files, so that each listing runs long enough for
// closes to come while it does. Bounded rounds; the listers run until the rounds end.
TEST_F(ListingMountTest, ASizeAfterACloseIsTheOneTheCloseLeftWhileOthersList) {
  ASSERT_EQ(mkdir(At("sized").c_str(), 0700), 0);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(MakeFile(At("sized/other-" + std::to_string(i)), 10 + i));
  }
  const std::string path = At("sized/resized");
  ASSERT_TRUE(MakeFile(path, 70000));
  std::atomic<bool> stop{false};
  std::vector<std::thread> listers;
  for (int i = 0; i < 3; ++i) {
    listers.emplace_back([&] {
      while (!stop.load()) ListWithAttributes(At("sized"));
    });
  }
  int wrong = 0;
  for (int round = 0; round < 600 && wrong < 5; ++round) {
    const off_t size = (round % 2 == 0) ? 1000 + round : 70000 + round;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(close(fd), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const int again = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    struct stat opened {};
    ASSERT_EQ(fstat(again, &opened), 0);
    const off_t end = lseek(again, 0, SEEK_END);
    close(again);
    if (st.st_size != size || opened.st_size != size || end != size) {
      ADD_FAILURE() << "round " << round << ": size " << size << ", stat " << st.st_size
                    << ", fstat " << opened.st_size << ", lseek " << end;
      ++wrong;
    }
  }
  stop = true;
  for (std::thread& lister : listers) lister.join();
}

}  // namespace
}  // namespace tsn::test
