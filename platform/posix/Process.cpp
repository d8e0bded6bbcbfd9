/*
 * Starts programs detached from this process through posix_spawn, watches a process for its end
 * through a pidfd, and reports this executable's path and id. StartDetached builds argv and an
 * environment filtered by IsWithheldFromChildren, has SpawnSetup fill in attributes and file
 * actions, then spawns. SpawnSetup's destructor releases them on every return. ProcessWatch owns
 * one descriptor, which is moved rather than copied and closed by Close, by assignment or on
 * destruction.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/Utf.h"
#include "platform/WinError.h"

extern char** environ;

namespace tsn::sys {
namespace {

// The spawn attributes and file actions of one start, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    // Each init is recorded so that the destructor destroys only what was initialised.
    attrOk_ = posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attrOk_) posix_spawnattr_destroy(&attr_);
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A new session, an empty signal mask and default signal dispositions; the standard streams
  // on /dev/null, every other descriptor closed, and the working folder when one is given.
  int Prepare(const std::string& workingFolder) {
    // A failed init is reported as ENOMEM, because the init's own code is not kept.
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Each later step runs only while rc is still zero, so the first failure is the one returned.
    int rc = posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    for (int fd = 0; fd < 3 && rc == 0; ++fd) {
      rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                            0);
    }
    // Runs after the three opens in the child, so only descriptors from 3 upward are closed.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && !workingFolder.empty()) {
      rc = posix_spawn_file_actions_addchdir_np(&actions_, workingFolder.c_str());
    }
    return rc;
  }

  const posix_spawnattr_t* Attr() const { return &attr_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

}  // namespace

const char16_t kExecutableSuffix[] = u"";

std::optional<uint32_t> StartDetached(const ProcessStart& start, uint32_t* winErr) {
  const std::string program = ToUtf8(start.program);
  // argv[0] is the program path itself, placed ahead of the given arguments.
  std::vector<std::string> args{program};
  for (const auto& a : start.args) args.push_back(ToUtf8(a));
  std::vector<char*> argv;
  // These pointers point into args, which stays alive until the spawn call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Entries are borrowed from environ, not copied.
    if (!IsWithheldFromChildren(std::string_view(*e))) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  SpawnSetup setup;
  int rc = setup.Prepare(ToUtf8(start.workingFolder));
  pid_t pid = 0;
  if (rc == 0) {
    // posix_spawn does not search PATH, so program must already be a path.
    rc = posix_spawn(&pid, program.c_str(), setup.Actions(), setup.Attr(), argv.data(),
                     envp.data());
  }
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, so rc itself is translated.
    if (winErr) *winErr = WinErrorFromErrno(rc);
    return std::nullopt;
  }
  return static_cast<uint32_t>(pid);
}

std::optional<ProcessWatch> ProcessWatch::Open(uint32_t pid) {
  // A pid of 0, or one beyond pid_t's positive range, is refused before the cast.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  // The resulting descriptor becomes readable once the process exits, which Wait polls for.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return std::nullopt;
  (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return ProcessWatch(static_cast<intptr_t>(fd));
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : handle_(other.handle_) {
  // -1 marks an empty watch, so the moved-from object's destructor closes nothing.
  other.handle_ = -1;
}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ProcessWatch::~ProcessWatch() { Close(); }

void ProcessWatch::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

WaitResult ProcessWatch::Wait(uint32_t milliseconds) {
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  // poll takes an int, so longer waits are clamped, for example 3000000000 becomes 2147483647.
  const int timeout = milliseconds > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                                    : static_cast<int>(milliseconds);
  // An interrupted wait counts as one wait that saw nothing, as a time-out would.
  const int rc = ::poll(&p, 1, timeout);
  // Readiness without POLLIN, such as POLLERR or POLLNVAL, counts as failure.
  if (rc > 0) return (p.revents & POLLIN) ? WaitResult::kExited : WaitResult::kFailed;
  if (rc == 0 || errno == EINTR) return WaitResult::kTimedOut;
  return WaitResult::kFailed;
}

std::u16string OwnExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A result that fills the whole buffer may be truncated, so it fails like an empty or failed
  // read.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  // readlink writes no terminator, so the string is cut to the n bytes written.
  buffer.resize(static_cast<size_t>(n));
  return ToUtf16(buffer);
}

uint32_t OwnProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace tsn::sys
