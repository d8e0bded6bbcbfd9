/*
 * Runs a program to completion with posix_spawn, capturing its standard output and standard error
 * through two pipes while a poll loop enforces a deadline. The child reads from /dev/null and gets
 * its own session, so it has no controlling terminal. A result left at its defaults means the
 * pipes or the spawn failed. A program that runs out of time is killed, and its exit code is not
 * recorded.
 */
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace tsn::test {

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutSeconds) {
  ProgramResult result;
  int out[2];
  int err[2];
  // O_CLOEXEC keeps the pipe ends out of the child, except where the file actions copy them onto
  // descriptors 1 and 2, since the copies made by dup2 do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // no terminal to prompt on
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are already closed, so each read end reports end of file once the
  // child and anything that inherited its descriptors have exited.
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }

  // The timeout counts from here, after the spawn.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // A finished stream's descriptor is -1, which poll ignores; once both are -1 the output is
    // complete and the loop ends.
    if (p[0].fd < 0 && p[1].fd < 0) break;
    // A poll timeout or an interrupted poll just loops back to check the deadline again.
    if (::poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      // End of file or a read error closes that stream for good.
      if (got <= 0) {
        ::close(p[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        continue;
      }
      (i == 0 ? result.output : result.errors).append(buf, static_cast<size_t>(got));
    }
  }
  if (out[0] >= 0) ::close(out[0]);
  if (err[0] >= 0) ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that was killed or ended by a signal leaves exitCode at its default.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace tsn::test
