// The room left under the process's limit of open files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/ProcessLimits.h"

namespace tsn::test {
namespace {

// The process's descriptors, counted by listing them (less the listing's own).
uint64_t ListedDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  uint64_t held = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++held;
  }
  ::closedir(dir);
  return held - 1;
}

// What is told is the limit less the descriptors open, and it goes down by one for each one
// more that is opened.
TEST(OpenFileHeadroom, IsTheLimitLessTheDescriptorsOpen) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::optional<uint64_t> before = sys::OpenFileHeadroom();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(*before, limit.rlim_cur - ListedDescriptors());
  std::vector<int> opened;
  for (int i = 0; i < 25; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::optional<uint64_t> after = sys::OpenFileHeadroom();
  for (const int fd : opened) ::close(fd);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after + opened.size(), *before);
}

}  // namespace
}  // namespace tsn::test
