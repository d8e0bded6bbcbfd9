/*
 * Runs a program on a pseudo-terminal so tests can drive it as a user at a keyboard would. The
 * constructor forks it onto a new terminal in line mode with echo. ReadSome, WaitFor and Wait
 * collect everything it writes into one output buffer, Type sends keys, and Signal delivers
 * signals. Wait reaps the child once and caches the exit code, and the destructor kills and reaps
 * a child that was never waited for.
 */
#include "tests/support/TerminalProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace tsn::test {

TerminalProgram::TerminalProgram(const std::string& program, const std::vector<std::string>& args,
                                 bool errorsOnTerminal) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  termios mode{};
  cfmakeraw(&mode);  // start from something defined, then a normal line-mode terminal
  mode.c_iflag = ICRNL | IXON | IUTF8;
  mode.c_oflag = 0;  // no CR LF output mapping
  mode.c_cflag = CS8 | CREAD;
  mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  mode.c_cc[VINTR] = 3;
  mode.c_cc[VQUIT] = 28;
  mode.c_cc[VERASE] = 127;
  mode.c_cc[VEOF] = 4;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  cfsetispeed(&mode, B38400);
  cfsetospeed(&mode, B38400);

  // Flushes stdio buffers first, so the forked child does not write this process's pending output
  // a second time.
  std::fflush(nullptr);
  // Unless errors should show on the terminal, stderr is copied to descriptor 3 or above with
  // close-on-exec set. The child puts that copy back over descriptor 2, so the program's errors
  // skip the terminal, and the copy itself closes at exec.
  const int keptStderr = errorsOnTerminal ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const pid_t pid = ::forkpty(&master_, nullptr, &mode, nullptr);
  if (pid == 0) {
    if (keptStderr >= 0) ::dup2(keptStderr, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // Both processes close the copy. A failed fork leaves master_ at -1, so every other method then
  // does nothing.
  if (keptStderr >= 0) ::close(keptStderr);
  if (pid < 0) {
    master_ = -1;
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  pid_ = pid;
}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool TerminalProgram::ReadSome(std::chrono::milliseconds wait) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  // A poll timeout or an interrupted poll counts as success with nothing read; only other poll
  // errors and a closed terminal return false.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char buf[4096];
  const ssize_t got = ::read(master_, buf, sizeof buf);
  if (got <= 0) return false;  // EIO once the program and its children have closed the terminal
  output_.append(buf, static_cast<size_t>(got));
  return true;
}

bool TerminalProgram::WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                              size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // `from` lets a caller skip output that was already matched, such as an earlier prompt; output
    // shorter than `from` never matches.
    if (output_.size() >= from && output_.find(text, from) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Reads in slices of at most 100 ms, so the deadline is checked again between reads; once the
    // terminal closes, one last search decides the result.
    if (!ReadSome(std::min(left, std::chrono::milliseconds(100)))) {
      return output_.size() >= from && output_.find(text, from) != std::string::npos;
    }
  }
}

void TerminalProgram::Type(const std::string& keys) {
  if (master_ < 0) return;
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t wrote = ::write(master_, keys.data() + done, keys.size() - done);
    // An interrupted write is retried; any other failure, or a write of zero bytes, gives up
    // silently.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

void TerminalProgram::Signal(int sig) {
  // No signal is sent after reaping, when the process id may already belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

int TerminalProgram::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (reaped_) return exitCode_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    (void)ReadSome(std::chrono::milliseconds(20));
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // When time runs out, the program is killed and reaped, and -1 is cached as its exit code.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      return exitCode_ = -1;
    }
  }
  for (;;) {  // what is still in the terminal
    // After exit, reads without waiting until nothing is left, so output written just before
    // exiting is kept.
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !ReadSome(std::chrono::milliseconds(0))) break;
  }
  reaped_ = true;
  // -1 also stands for a program ended by a signal.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

}  // namespace tsn::test
