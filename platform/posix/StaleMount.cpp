#include "platform/posix/StaleMount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

extern char** environ;

namespace tsn::sys {
namespace {

// The type the vault volumes are mounted under (their subtype option); volumes of earlier
// builds were plain FUSE volumes named after the file system.
constexpr char kVolumeType[] = "fuse.tessarine";
constexpr char kEarlierVolumeSource[] = "Tessarine";
constexpr int kChildWaitMs = 5000;
constexpr int kPollMs = 10;

// Waits for the child at most `ms`; its wait status, or nothing (it is then killed and left to
// be reaped by whoever inherits it, as it may not be able to end at once).
bool WaitChild(pid_t pid, int ms, int& status) {
  for (int waited = 0; waited <= ms; waited += kPollMs) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    ::usleep(kPollMs * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, WNOHANG);
  return false;
}

bool IsListed(const std::string& folder) {
  const std::vector<MountInfoEntry> mounts = ReadMountInfo();
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const MountInfoEntry& m) { return m.mountPoint == folder; });
}

}  // namespace

bool IsOwnVolume(const MountInfoEntry& mount) {
  const bool earlier = mount.fsType == "fuse" && mount.source == kEarlierVolumeSource;
  if (mount.fsType != kVolumeType && !earlier) return false;
  const std::string owner = "user_id=" + std::to_string(::geteuid());
  const std::string options = "," + mount.superOptions + ",";
  return options.find("," + owner + ",") != std::string::npos;
}

bool IsServerGone(const std::string& folder) {
  const char* path = folder.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls in the child
    // Asks the file system itself: attributes of the folder may still come from the cache.
    struct statfs st {};
    ::_exit(::statfs(path, &st) != 0 && errno == ENOTCONN ? 1 : 0);
  }
  if (pid < 0) return false;
  int status = 0;
  return WaitChild(pid, kChildWaitMs, status) && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

bool DetachMount(const std::string& folder) {
  if (::umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return !IsListed(folder);
  if (errno != EPERM) return false;
  // A user's own FUSE mount is unmounted through the set-user-id helper.
  char program[] = "fusermount3";
  char unmount[] = "-u";
  char lazy[] = "-z";
  char quiet[] = "-q";
  char end[] = "--";
  std::string target = folder;
  char* argv[] = {program, unmount, lazy, quiet, end, target.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (!WaitChild(pid, kChildWaitMs, status)) return false;
  return !IsListed(folder);
}

}  // namespace tsn::sys
