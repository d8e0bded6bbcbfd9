#include "platform/BrowserOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/WinError.h"

extern char** environ;

namespace tsn::sys {
namespace {

constexpr char kPasswordVariable[] = "TESSARINE_ZK_PASSWORD=";
// How long xdg-open is given to say that it found no browser. One that runs longer has started
// one (it may wait for the browser to end).
constexpr std::chrono::milliseconds kVerdictWait{3000};
constexpr std::chrono::milliseconds kVerdictPoll{20};
// xdg-open's exit codes, each told by an error number of its own.
struct XdgOutcome {
  int exitCode;
  uint32_t winErr;
  const char* text;
};
constexpr XdgOutcome kXdgOutcomes[] = {
    {1, 160, "xdg-open 不接受这个网页地址（命令行有误）"},             // ERROR_BAD_ARGUMENTS
    {2, 161, "xdg-open 找不到要打开的文件"},                             // ERROR_BAD_PATHNAME
    {3, 1155, "没有找到打开网页的程序（xdg-open 缺少所需的工具：未装浏览器？）"},  // ERROR_NO_ASSOCIATION
    {4, 110, "xdg-open 打开网页失败（浏览器未能启动）"},                  // ERROR_OPEN_FAILED
};
constexpr char kXdgMissingText[] = "找不到 xdg-open（未安装 xdg-utils）";
constexpr char kXdgOtherText[] = "xdg-open 异常结束";

// The error number of an xdg-open that ended with `status`.
uint32_t XdgError(int status) {
  if (WIFEXITED(status)) {
    for (const XdgOutcome& outcome : kXdgOutcomes) {
      if (outcome.exitCode == WEXITSTATUS(status)) return outcome.winErr;
    }
  }
  return kErrGenFailure;
}

// The environment of this process without the security password.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kPasswordVariable, sizeof kPasswordVariable - 1) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

// Runs xdg-open directly (no shell, the address is one argument) in a session of its own, with
// standard input from /dev/null and only the standard descriptors inherited. An xdg-open that
// ends with a failure within kVerdictWait fails the launch with the error number of its exit
// code (BrowserFailureText has its words). The browser may keep running long after the login, so a detached
// thread reaps one still running then instead of waiting here.
bool LaunchBrowser(const std::string& url, uint32_t& winErr) {
  std::string program = "xdg-open";
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  std::vector<char*> env = ChildEnvironment();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    winErr = WinErrorFromErrno(rc);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kVerdictWait;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      winErr = XdgError(status);
      return false;
    }
    if (ended < 0 && errno != EINTR) return true;  // nothing to wait for
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kVerdictPoll);
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string BrowserFailureText(uint32_t winErr) {
  if (winErr == kErrFileNotFound) return kXdgMissingText;  // the launch found no xdg-open
  if (winErr == kErrGenFailure) return kXdgOtherText;
  for (const XdgOutcome& outcome : kXdgOutcomes) {
    if (outcome.winErr == winErr) return outcome.text;
  }
  return WinErrorText(winErr);
}

}  // namespace tsn::sys
